#pragma once

#include "host/HostBridge.h"
#include "host/updater/BoundedFetch.h"
#include "host/updater/SemanticVersion.h"
#include "host/updater/UpdateFeed.h"
#include "host/updater/UpdaterSettings.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace dorvik {

class PackageInstaller;

// The update facility behind the `plugin:updater|…` commands: checks the feed, keeps what a check
// offered under a handle (the same offer keeps its handle), downloads a package and verifies it:
// its signature with the built-in key, the signature's trusted comment naming the package and the
// offered version, and the package's own name and version. Only then is it handed to the installer.
// A verified package is kept with its signature in files of their own (owner-only) inside a private
// temporary folder (owner-only) until it is installed or forgotten; unverified bytes are only ever
// held in memory, and a package that fails a check after it was written is removed with its folder.
// Lives on the main thread.
class Updater final : public QObject {
    Q_OBJECT
public:
    // A progress message for the caller's channel.
    using Progress = std::function<void(const QJsonObject&)>;

    // `installer` must outlive the updater.
    Updater(UpdaterSettings settings, PackageInstaller& installer, QObject* parent = nullptr);
    ~Updater() override;

    // Answers null when nothing newer is offered, else the description of the update with its handle.
    void check(CommandReply reply);
    // Resolves with null once the package of update `rid` is downloaded and verified.
    void download(quint64 rid, Progress progress, CommandReply reply);
    // Hands the verified package of update `rid` to the installer; null once it installed it.
    void install(quint64 rid, CommandReply reply);
    void downloadAndInstall(quint64 rid, Progress progress, CommandReply reply);

    // Updates kept under a handle, for tests.
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_pending.size()); }
    // For tests: a shorter stall limit for the fetches that start from now on.
    void setStallLimit(std::chrono::milliseconds limit) { m_settings.stallLimit = limit; }

private:
    using Done = std::function<void(std::optional<QString> error)>;

    struct Pending {
        OfferedUpdate update;
        std::shared_ptr<QTemporaryDir> folder; // holds the verified package and its signature
        QString packagePath; // empty until a package is verified
        bool downloading = false;
        bool installing = false;
    };

    // The pending update `rid` when nothing is being done with it; otherwise answers `done` with why not.
    Pending* idlePending(quint64 rid, const Done& done);
    void startDownload(quint64 rid, Progress progress, Done done);
    void fetch(const QUrl& url, const QByteArray& accept, qint64 maxBytes, BoundedFetch::Callbacks callbacks);

    void finishDownload(quint64 rid, const QByteArray& bytes, const std::optional<QString>& error,
        const Progress& progress, const Done& done);
    // The last check of a stored package: its own name and version. Keeps it under `rid` when they hold.
    void checkPackageFields(quint64 rid, std::shared_ptr<QTemporaryDir> folder, QString path, Done done);
    void startInstall(quint64 rid, Done done);
    quint64 keep(OfferedUpdate update);
    [[nodiscard]] QJsonObject describe(quint64 rid, const OfferedUpdate& update) const;

    UpdaterSettings m_settings;
    SemanticVersion m_current;
    PackageInstaller& m_installer;
    QNetworkAccessManager* m_network = nullptr; // while a fetch runs
    int m_fetches = 0;
    std::map<quint64, Pending> m_pending; // by handle, so oldest first
    quint64 m_lastRid = 0;
};

} // namespace dorvik
