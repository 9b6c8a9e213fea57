#include "host/updater/Updater.h"

#include "host/Diagnostics.h"
#include "host/platform/PackageInstaller.h"
#include "host/updater/BoundedFetch.h"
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
    return [reply = std::move(reply)](std::optional<QString> error) {
        if (error)
            reply.reject(*error);
        else
            reply.resolve(QJsonValue::Null);
    };
}

// Writes `bytes` to a new owner-only file `name` in a new private folder.
std::optional<QString> storePrivately(
    const QByteArray& bytes, const QString& name, std::unique_ptr<QTemporaryDir>* folder, QString* path)
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dorvik-update-XXXXXX"));
    if (!dir->isValid())
        return dir->errorString();
    // QTemporaryDir makes the folder owner-only; the file is made owner-only before anything is in it.
    QFile file(dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    file.close();
    *path = file.fileName();
    *folder = std::move(dir);
    return std::nullopt;
}

} // namespace

Updater::Updater(UpdaterSettings settings, PackageInstaller& installer, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_installer(installer)
{
    if (const auto current = SemanticVersion::parse(m_settings.currentVersion))
        m_current = *current;
    else
        diag::write(QStringLiteral("[updater] the running version is not a semantic version"));
}

Updater::~Updater() = default;

void Updater::check(CommandReply reply)
{
    if (m_settings.endpoint.scheme() != QLatin1StringView("https") || m_settings.endpoint.host().isEmpty()) {
        reply.reject(insecureEndpointText());
        return;
    }
    const QPointer<Updater> self(this);
    BoundedFetch::Callbacks callbacks;
    callbacks.done = [self, reply](const QByteArray& body, const std::optional<QString>& error) {
        if (!self)
            return;
        if (error) {
            diag::write(QStringLiteral("[updater] the feed could not be fetched: %1").arg(*error));
            reply.reject(invalidFeedText());
            return;
        }
        const FeedReading reading = readUpdateFeed(body, self->m_current);
        if (const auto* failure = std::get_if<FeedError>(&reading)) {
            reply.reject(failure->text);
        } else if (const auto* update = std::get_if<OfferedUpdate>(&reading)) {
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
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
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
    const quint64 rid = ++m_lastRid;
    m_pending.emplace(rid, Pending { std::move(update), nullptr, QString(), false, false });
    // The oldest idle ones go first; one being downloaded or installed stays until it is done.
    for (auto it = m_pending.begin(); static_cast<int>(m_pending.size()) > m_settings.maxPendingUpdates
         && it != m_pending.end() && it->first != rid;) {
        if (it->second.downloading || it->second.installing)
            ++it;
        else
            it = m_pending.erase(it);
    }
    return rid;
}

QJsonObject Updater::describe(quint64 rid, const OfferedUpdate& update) const
{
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
    const QUrl url(pending.update.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1StringView("https") || url.host().isEmpty()) {
        done(QStringLiteral("The update's download address must use a secure protocol like `https`."));
        return;
    }
    pending.downloading = true;

    BoundedFetch::Callbacks callbacks;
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
    pending.downloading = false;
    if (error) {
        done(QStringLiteral("The update could not be downloaded: %1").arg(*error));
        return;
    }
    progress(message("Finished"));

    // Nothing touches the bytes before the signature over them holds.
    const QByteArray key = m_settings.publicKey.toLatin1();
    const QByteArray signature = pending.update.signature.toLatin1();
    const auto verified = minisign::verifyEncoded(std::string_view(key.constData(), key.size()),
        std::string_view(signature.constData(), signature.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    if (const auto* failure = std::get_if<minisign::Error>(&verified)) {
        diag::write(QStringLiteral("[updater] the downloaded package failed its signature check"));
        done(QString::fromStdString(failure->text));
        return;
    }

    std::unique_ptr<QTemporaryDir> folder;
    QString path;
    if (const auto failure = storePrivately(bytes, packageFileName, &folder, &path)) {
        done(QStringLiteral("The verified update could not be stored: %1").arg(*failure));
        return;
    }
    pending.folder = std::move(folder);
    pending.packagePath = path;
    done(std::nullopt);
}

void Updater::startInstall(quint64 rid, Done done)
{
    Pending* idle = idlePending(rid, done);
    if (!idle)
        return;
    Pending& pending = *idle;
    if (pending.packagePath.isEmpty()) {
        done(QStringLiteral("The update has not been downloaded and verified yet."));
        return;
    }
    pending.installing = true;
    const QPointer<Updater> self(this);
    m_installer.install(pending.packagePath, [self, rid, done](std::optional<QString> error) {
        if (self) {
            const auto it = self->m_pending.find(rid);
            if (it != self->m_pending.end()) {
                it->second.installing = false;
                // Installed: the package and its folder go. A failed install keeps them for another try.
                if (!error)
                    self->m_pending.erase(it);
            }
        }
        done(error);
    });
}

} // namespace dorvik
