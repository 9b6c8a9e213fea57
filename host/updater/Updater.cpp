/*
 * Runs the update commands: check fetches the feed and stores a newer offer under a numeric
 * handle, download fetches the package and verifies it, and install passes the verified file to
 * the PackageInstaller. All per-offer state lives in m_pending, keyed by handle, and its
 * downloading and installing flags keep two operations off the same entry. A download goes
 * startDownload, fetch, finishDownload (signature and trusted comment), storePrivately, then
 * checkPackageFields (name and version read from the .deb outside Windows), and only its keep step
 * records packagePath, which startInstall requires. Asynchronous callbacks hold a QPointer to the
 * updater and look the handle up again before touching an entry.
 */
#include "host/updater/Updater.h"

#include "host/platform/Diagnostics.h"
#include "host/platform/PackageInstaller.h"
#include "host/updater/BoundedFetch.h"
#include "host/updater/DebPackageFields.h"
#include "lib/minisign/Minisign.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <span>

namespace dorvik {
namespace {

// The verified package's name on disk: ours, whatever the feed's address says.
#if defined(Q_OS_WIN)
constexpr QLatin1StringView packageFileName { "dorvik-update.msi" };
#else
constexpr QLatin1StringView packageFileName { "dorvik-update.deb" };
#endif

QString insecureEndpointText()
{
    return QStringLiteral("The configured updater endpoint must use a secure protocol like `https`.");
}

QString unknownUpdateText(quint64 rid)
{
    return QStringLiteral("There is no pending update with handle %1; check for updates again.").arg(rid);
}

// Builds a progress event such as {"event":"Progress","data":{"chunkLength":4096}}. Without data
// the "data" member is left out, as for "Finished".
QJsonObject message(const char* event, const QJsonValue& data = QJsonValue::Undefined)
{
    QJsonObject m { { QStringLiteral("event"), QLatin1StringView(event) } };
    if (!data.isUndefined())
        m.insert(QStringLiteral("data"), data);
    return m;
}

// Answers a command from a Done.
std::function<void(std::optional<QString>)> answering(CommandReply reply)
{
    // The reply is moved into the function, so the command is answered wherever the Done is
    // finally called. Success resolves with JSON null.
    return [reply = std::move(reply)](std::optional<QString> error) {
        if (error)
            reply.reject(*error);
        else
            reply.resolve(QJsonValue::Null);
    };
}

// Writes `bytes` to a new owner-only file `name` in `dir`.
std::optional<QString> writePrivately(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // The file is made owner-only before anything is in it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    // A short write or a failed flush is reported as a failure rather than leaving a partial
    // package counted as stored.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    return std::nullopt;
}

// Writes the package as `name` and its signature as `name`.minisig into a new private folder.
std::optional<QString> storePrivately(const QByteArray& package, const QByteArray& signature, const QString& name,
    std::shared_ptr<QTemporaryDir>* folder, QString* path)
{
    // QTemporaryDir makes the folder owner-only.
    auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dorvik-update-XXXXXX"));
    // On any failure below, dir goes out of scope without being handed out, and QTemporaryDir,
    // which removes itself by default, deletes the folder with whatever was written.
    if (!dir->isValid())
        return dir->errorString();
    if (auto failure = writePrivately(*dir, name, package))
        return failure;
    if (auto failure = writePrivately(*dir, name + QStringLiteral(".minisig"), signature))
        return failure;
    *path = dir->filePath(name);
    *folder = std::move(dir);
    return std::nullopt;
}

// Outside text quoted in an error: one line, not too long.
QString quoted(const QString& text)
{
    QString shown = text.left(100);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return u'"' + shown + (text.size() > 100 ? QStringLiteral("\u2026\"") : QStringLiteral("\""));
}

} // namespace

Updater::Updater(UpdaterSettings settings, PackageInstaller& installer, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_installer(installer)
{
    // An unreadable running version leaves m_current at its default 0.0.0, so any feed version
    // above 0.0.0 is then offered.
    if (const auto current = SemanticVersion::parse(m_settings.currentVersion))
        m_current = *current;
    else
        diag::write(QStringLiteral("[updater] the running version is not a semantic version"));
}

Updater::~Updater() = default;

void Updater::check(CommandReply reply)
{
    // Only an https endpoint with a host is contacted; anything else is refused before a network
    // manager exists.
    if (m_settings.endpoint.scheme() != QLatin1StringView("https") || m_settings.endpoint.host().isEmpty()) {
        reply.reject(insecureEndpointText());
        return;
    }
    const QPointer<Updater> self(this);
    BoundedFetch::Callbacks callbacks;
    callbacks.done = [self, reply](const QByteArray& body, const std::optional<QString>& error) {
        // If the updater was destroyed before the fetch ends, the callback returns without
        // answering.
        if (!self)
            return;
        if (error) {
            // The fetch error is only logged; the caller sees the same generic rejection as for an
            // unreadable feed.
            diag::write(QStringLiteral("[updater] the feed could not be fetched: %1").arg(*error));
            reply.reject(invalidFeedText());
            return;
        }
        const FeedReading reading = readUpdateFeed(body, self->m_current);
        if (const auto* failure = std::get_if<FeedError>(&reading)) {
            reply.reject(failure->text);
        } else if (const auto* update = std::get_if<OfferedUpdate>(&reading)) {
            // keep may return an existing handle, so checking twice for the same offer gives the
            // same rid.
            const quint64 rid = self->keep(*update);
            reply.resolve(self->describe(rid, *update));
        } else {
            reply.resolve(QJsonValue::Null);
        }
    };
    fetch(m_settings.endpoint, QByteArrayLiteral("application/json"), maxFeedBytes, std::move(callbacks));
}

// A check comes every four hours: the network manager, with the thread its connections run on,
// exists only while a fetch runs.
void Updater::fetch(const QUrl& url, const QByteArray& accept, qint64 maxBytes, BoundedFetch::Callbacks callbacks)
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // NoLessSafeRedirectPolicy follows redirects but not from https to http.
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    // m_fetches counts fetches in flight. The wrapped done below decrements it first, and the
    // manager is released with deleteLater only when the last one finishes, so a concurrent check
    // and download share one manager.
    ++m_fetches;
    const QPointer<Updater> self(this);
    callbacks.done = [self, done = std::move(callbacks.done)](QByteArray body, std::optional<QString> error) {
        if (self && --self->m_fetches == 0 && self->m_network) {
            self->m_network->deleteLater();
            self->m_network = nullptr;
        }
        if (done)
            done(std::move(body), std::move(error));
    };
    BoundedFetch::start(*m_network, url, accept, m_settings.loopbackCaCertificates, { maxBytes, m_settings.stallLimit },
        std::move(callbacks), this);
}

quint64 Updater::keep(OfferedUpdate update)
{
    // The same offer again keeps its handle, and with it a package already verified for it.
    for (auto& [rid, pending] : m_pending) {
        // The three fields the downloaded package is checked against decide sameness. A changed
        // date or changed notes keep the handle and replace the stored offer.
        if (pending.update.version == update.version && pending.update.url == update.url
            && pending.update.signature == update.signature) {
            pending.update = std::move(update);
            return rid;
        }
    }
    // Handles only grow, so the map's order is also the order in which offers arrived, and the new
    // entry is always last.
    const quint64 rid = ++m_lastRid;
    m_pending.emplace(rid, Pending { std::move(update), nullptr, QString(), false, false });
    // The oldest idle ones go first; one being downloaded or installed stays until it is done.
    for (auto it = m_pending.begin(); static_cast<int>(m_pending.size()) > m_settings.maxPendingUpdates
         && it != m_pending.end() && it->first != rid;) {
        // The loop stops at the new entry and steps over busy ones, so the count can stay above
        // maxPendingUpdates. Example: limit 2, entries 1 (idle) and 2 (downloading), new 3: entry
        // 1 is erased and the loop ends at size 2.
        if (it->second.downloading || it->second.installing)
            ++it;
        else
            it = m_pending.erase(it);
    }
    return rid;
}

QJsonObject Updater::describe(quint64 rid, const OfferedUpdate& update) const
{
    // rid is sent as qint64 because QJsonValue has no unsigned 64-bit type.
    return QJsonObject {
        { QStringLiteral("rid"), static_cast<qint64>(rid) },
        { QStringLiteral("version"), update.version },
        { QStringLiteral("currentVersion"), m_settings.currentVersion },
        { QStringLiteral("date"), update.date ? QJsonValue(*update.date) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("body"), update.body ? QJsonValue(*update.body) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("rawJson"), update.rawJson },
    };
}

void Updater::download(quint64 rid, Progress progress, CommandReply reply)
{
    startDownload(rid, std::move(progress), answering(std::move(reply)));
}

void Updater::install(quint64 rid, CommandReply reply)
{
    startInstall(rid, answering(std::move(reply)));
}

void Updater::downloadAndInstall(quint64 rid, Progress progress, CommandReply reply)
{
    const QPointer<Updater> self(this);
    // Install starts only after the download resolves without error, and only while the updater
    // still exists. A download error goes straight to the reply.
    startDownload(rid, std::move(progress), [self, rid, reply](std::optional<QString> error) {
        if (error) {
            reply.reject(*error);
            return;
        }
        if (self)
            self->startInstall(rid, answering(reply));
    });
}

Updater::Pending* Updater::idlePending(quint64 rid, const Done& done)
{
    const auto it = m_pending.find(rid);
    if (it == m_pending.end()) {
        done(unknownUpdateText(rid));
        return nullptr;
    }
    // A second download or install while one runs is refused, which keeps one fetch and one
    // installer call per entry.
    if (it->second.downloading || it->second.installing) {
        done(QStringLiteral("This update is already being downloaded or installed."));
        return nullptr;
    }
    return &it->second;
}

void Updater::startDownload(quint64 rid, Progress progress, Done done)
{
    Pending* idle = idlePending(rid, done);
    if (!idle)
        return;
    Pending& pending = *idle;
    // No fetch runs and no progress messages are sent in this case.
    if (!pending.packagePath.isEmpty()) {
        done(std::nullopt); // verified before, under this handle
        return;
    }
    // StrictMode makes malformed addresses invalid instead of letting tolerant parsing repair
    // them.
    const QUrl url(pending.update.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1StringView("https") || url.host().isEmpty()) {
        done(QStringLiteral("The update's download address must use a secure protocol like `https`."));
        return;
    }
    // Set before the fetch starts so idlePending refuses overlapping requests; the refusals and
    // the final keep clear it again.
    pending.downloading = true;

    BoundedFetch::Callbacks callbacks;
    // Started carries the content length when it is known, else null.
    callbacks.started = [progress](std::optional<qint64> length) {
        progress(message("Started",
            QJsonObject { { QStringLiteral("contentLength"), length ? QJsonValue(*length) : QJsonValue::Null } }));
    };
    callbacks.chunk = [progress](qint64 length) {
        progress(message("Progress", QJsonObject { { QStringLiteral("chunkLength"), length } }));
    };
    const QPointer<Updater> self(this);
    callbacks.done = [self, rid, progress, done](const QByteArray& bytes, const std::optional<QString>& error) {
        if (self)
            self->finishDownload(rid, bytes, error, progress, done);
    };
    fetch(url, QByteArrayLiteral("application/octet-stream, */*"), m_settings.maxPackageBytes, std::move(callbacks));
}

void Updater::finishDownload(quint64 rid, const QByteArray& bytes, const std::optional<QString>& error,
    const Progress& progress, const Done& done)
{
    const auto it = m_pending.find(rid);
    if (it == m_pending.end()) {
        done(unknownUpdateText(rid));
        return;
    }
    Pending& pending = it->second;
    const auto refuse = [&pending, &done](const QString& text) {
        pending.downloading = false;
        done(text);
    };
    if (error) {
        refuse(QStringLiteral("The update could not be downloaded: %1").arg(*error));
        return;
    }
    // Finished is sent once the bytes are in, before verification, so a later refusal still
    // follows a Finished event.
    progress(message("Finished"));

    // Nothing touches the bytes before the signature over them holds.
    const std::optional<QByteArray> signature = signatureFileText(pending.update.signature);
    if (!signature) {
        refuse(QStringLiteral("The update's signature is neither a minisign signature file nor its base64."));
        return;
    }
    // The signature text is passed base64-encoded to verifyEncoded, so a feed value that was
    // already base64 is decoded and encoded again on the way.
    const QByteArray key = m_settings.publicKey.toLatin1();
    const QByteArray encodedSignature = signature->toBase64();
    const auto verified = minisign::verifyEncoded(std::string_view(key.constData(), key.size()),
        std::string_view(encodedSignature.constData(), encodedSignature.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    // On success the variant holds the signature's trusted comment, which is used below.
    if (const auto* failure = std::get_if<minisign::Error>(&verified)) {
        diag::write(QStringLiteral("[updater] the downloaded package failed its signature check"));
        refuse(QString::fromStdString(failure->text));
        return;
    }
    // The publisher signed this package as this release: not an older one, not another package.
    const QString comment = QString::fromStdString(std::get<std::string>(verified));
    // Example: packageName "dorvik" and offered version "0.2.0" require the comment "dorvik 0.2.0"
    // exactly; a signature for "dorvik 0.1.9" is refused.
    const QString expected = releaseComment(m_settings.packageName, pending.update.version);
    if (comment != expected) {
        diag::write(QStringLiteral("[updater] the package was signed as another release"));
        refuse(QStringLiteral("The update's signature is for %1, not for %2.").arg(quoted(comment), expected));
        return;
    }

    std::shared_ptr<QTemporaryDir> folder;
    QString path;
    if (const auto failure = storePrivately(bytes, *signature, packageFileName, &folder, &path)) {
        refuse(QStringLiteral("The verified update could not be stored: %1").arg(*failure));
        return;
    }
    // downloading stays set until checkPackageFields keeps or refuses the package.
    checkPackageFields(rid, std::move(folder), path, done);
}

void Updater::checkPackageFields(quint64 rid, std::shared_ptr<QTemporaryDir> folder, QString path, Done done)
{
    // keep captures this directly; it runs only synchronously on Windows or from the callback
    // after self was checked.
    const auto keep = [this, rid, done](std::shared_ptr<QTemporaryDir> folder, QString path) {
        const auto it = m_pending.find(rid);
        if (it == m_pending.end()) {
            done(unknownUpdateText(rid));
            return;
        }
        it->second.downloading = false;
        it->second.folder = std::move(folder);
        it->second.packagePath = std::move(path);
        done(std::nullopt);
    };
#if defined(Q_OS_WIN)
    keep(std::move(folder), std::move(path));
#else
    const QPointer<Updater> self(this);
    // folder is captured so the stored files stay until the fields are read. Once the updater is
    // gone, readDebPackageFields does not answer, and the self check covers the rest.
    readDebPackageFields(path, this, [self, rid, folder, path, done, keep](DebFieldsReading reading) {
        if (!self)
            return;
        const auto it = self->m_pending.find(rid);
        if (it == self->m_pending.end()) {
            done(unknownUpdateText(rid));
            return;
        }
        const QString version = it->second.update.version;
        const QString name = self->m_settings.packageName;
        std::optional<QString> refusal;
        if (const auto* failure = std::get_if<DebFieldsError>(&reading)) {
            refusal = QStringLiteral("The update is not a package that can be read: %1.").arg(failure->text);
        } else {
            const auto& fields = std::get<DebPackageFields>(reading);
            // The package's own control fields must name the same package and version as the
            // signature. A mismatch means a signed file that is another package.
            if (fields.package != name || fields.version != version) {
                refusal
                    = QStringLiteral("The downloaded package is %1, not %2.")
                          .arg(quoted(releaseComment(fields.package, fields.version)), releaseComment(name, version));
            }
        }
        if (refusal) {
            diag::write(QStringLiteral("[updater] the package is not the release offered"));
            // A refused package is deleted from disk at once rather than left in place.
            folder->remove();
            it->second.downloading = false;
            done(*refusal);
            return;
        }
        keep(folder, path);
    });
#endif
}

void Updater::startInstall(quint64 rid, Done done)
{
    Pending* idle = idlePending(rid, done);
    if (!idle)
        return;
    Pending& pending = *idle;
    // Install needs packagePath, which only the keep step of checkPackageFields sets.
    if (pending.packagePath.isEmpty()) {
        done(QStringLiteral("The update has not been downloaded and verified yet."));
        return;
    }
    pending.installing = true;
    const QPointer<Updater> self(this);
    m_installer.install(VerifiedPackage { pending.packagePath, pending.update.version },
        [self, rid, done](std::optional<QString> error) {
            if (self) {
                const auto it = self->m_pending.find(rid);
                if (it != self->m_pending.end()) {
                    // Clearing installing makes a failed entry idle again, so install can be
                    // retried under the same handle.
                    it->second.installing = false;
                    // Installed: the package and its folder go. A failed install keeps them for another try.
                    if (!error)
                        self->m_pending.erase(it);
                }
            }
            // done is answered even when the updater no longer exists.
            done(error);
        });
}

} // namespace dorvik
