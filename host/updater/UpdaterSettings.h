#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>

namespace dorvik {

// Where updates come from and how they are checked.
struct UpdaterSettings {
    QUrl endpoint; // the feed
    QString publicKey; // base64 of the whole minisign public-key file
    QString currentVersion; // the running version
    // The Debian package every update must be: the signature's trusted comment and the package's
    // own control file name it, with the offered version.
    QString packageName = QStringLiteral("dorvik");
    // Trusted in addition to the system's authorities, and only for requests to a loopback host.
    QList<QSslCertificate> loopbackCaCertificates;
    // Limits on what the remote side can make us wait for or hold.
    std::chrono::milliseconds stallLimit { 60'000 }; // without a byte received
    qint64 maxPackageBytes = 512LL * 1024 * 1024;
    // Checked updates kept for download and install; the oldest is forgotten first.
    int maxPendingUpdates = 4;
};

// The build's settings, with the development overrides of the environment, each honoured only for
// a loopback address so that an environment variable can never point a user at another publisher:
// DORVIK_UPDATER_ENDPOINT (an https address on a loopback host), DORVIK_UPDATER_PUBKEY (only
// together with a loopback endpoint) and DORVIK_UPDATER_CA_FILE (PEM certificates trusted for
// loopback hosts only). Certificate checks stay on in every case.
[[nodiscard]] UpdaterSettings updaterSettings();

// The same from explicit build values, for tests.
[[nodiscard]] UpdaterSettings updaterSettings(const QUrl& buildEndpoint, const QString& buildPublicKey);

// True for an https address whose host is a loopback address.
[[nodiscard]] bool isLoopbackHttps(const QUrl& url);

} // namespace dorvik
