/*
 * Builds the updater's settings from the build's endpoint and key, then applies environment
 * overrides that only take effect for an https loopback feed. The endpoint override replaces the
 * build value only when it is itself https loopback. The key override is judged against the
 * endpoint as it stands after that step. The CA file is read with a size cap and parsed as PEM.
 * Each rejected override is logged through diag and leaves the earlier value in place.
 */
#include "host/updater/UpdaterSettings.h"

#include "dorvik/BuildSettings.h"
#include "host/AppIdentity.h"
#include "host/google/GoogleEndpoints.h"
#include "host/platform/Diagnostics.h"

#include <QFile>

namespace dorvik {
namespace {

// A certificate file larger than this is not read.
constexpr qint64 maxCaFileBytes = 1024 * 1024;

QList<QSslCertificate> readCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        diag::write(QStringLiteral("[updater] DORVIK_UPDATER_CA_FILE ignored: %1").arg(file.errorString()));
        return {};
    }
    // Reading one byte past the limit detects an oversized file without reading all of it: a 2 MiB
    // file yields 1 MiB + 1 bytes, which fails the next check.
    const QByteArray pem = file.read(maxCaFileBytes + 1);
    if (pem.size() > maxCaFileBytes) {
        diag::write(QStringLiteral("[updater] DORVIK_UPDATER_CA_FILE ignored: larger than 1 MiB"));
        return {};
    }
    // An empty list is both logged and returned, so an unusable file adds no certificates.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty())
        diag::write(QStringLiteral("[updater] DORVIK_UPDATER_CA_FILE ignored: no PEM certificate in it"));
    return certificates;
}

} // namespace

bool isLoopbackHttps(const QUrl& url)
{
    return url.scheme() == QLatin1StringView("https") && isLoopbackAddress(url);
}

UpdaterSettings updaterSettings(const QUrl& buildEndpoint, const QString& buildPublicKey)
{
    UpdaterSettings settings;
    settings.endpoint = buildEndpoint;
    settings.publicKey = buildPublicKey;
    settings.currentVersion = QString(identity::version);

    const QByteArray endpoint = qgetenv("DORVIK_UPDATER_ENDPOINT");
    if (!endpoint.isEmpty()) {
        // Strict parsing means malformed text fails the https loopback test and is ignored rather
        // than loosely repaired.
        const QUrl url(QString::fromUtf8(endpoint), QUrl::StrictMode);
        if (isLoopbackHttps(url))
            settings.endpoint = url;
        else
            diag::write(QStringLiteral("[updater] DORVIK_UPDATER_ENDPOINT ignored: not an https loopback address"));
    }
    // A key of one's own only for a feed of one's own.
    const QByteArray key = qgetenv("DORVIK_UPDATER_PUBKEY");
    if (!key.isEmpty()) {
        // This tests the endpoint after the override above. If the build feed is remote and
        // DORVIK_UPDATER_ENDPOINT is an https loopback address, the key is accepted; with the
        // remote feed alone it is ignored.
        if (isLoopbackHttps(settings.endpoint))
            settings.publicKey = QString::fromLatin1(key).trimmed();
        else
            diag::write(QStringLiteral("[updater] DORVIK_UPDATER_PUBKEY ignored: the endpoint is not loopback"));
    }
    const QString caFile = qEnvironmentVariable("DORVIK_UPDATER_CA_FILE");
    // The file is read whatever the endpoint is; any failure inside readCaFile yields an empty
    // list.
    if (!caFile.isEmpty())
        settings.loopbackCaCertificates = readCaFile(caFile);
    return settings;
}

UpdaterSettings updaterSettings()
{
    return updaterSettings(QUrl(QString::fromUtf8(build::updaterEndpoint), QUrl::StrictMode),
        QString::fromLatin1(build::updaterPublicKey));
}

} // namespace dorvik
