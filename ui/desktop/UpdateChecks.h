#pragma once

#include "lib/clock/Timing.h"
#include "ui/common/Toasts.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace dorvik {

class HostApi;

// Looks for a newer version through the host's updater and installs it. A manual check (from the
// settings menu) tells the user what happened and installs at once: the user asked. An automatic
// check stays silent unless it has something ready. Where installing asks for an administrator's
// authorisation (Linux), an automatic check only downloads and verifies, then offers "Install and
// restart"; the install runs when the user presses it, once, so no prompt ever comes unasked.
// Where the installer ends the program itself (Windows), every check installs after the download.
// Once a version is installed in this run, the offer to restart stays until the program ends.
// Lives for the whole run, so that what was downloaded or installed survives sign-out.
class UpdateChecks final : public QObject {
    Q_OBJECT
public:
    enum class Install {
        OnRequest, // automatic checks download and verify; the user starts the install
        AfterDownload, // every check installs once the download is verified
    };

    // `host` and `toasts` must outlive this object. Without `install`, this platform's way.
    UpdateChecks(HostApi& host, Toasts& toasts, QObject* parent = nullptr);
    UpdateChecks(HostApi& host, Toasts& toasts, Install install, QObject* parent = nullptr);

    // Never fails: every failure is logged, and told to the user only after a manual check.
    QCoro::Task<> check(bool manual);
    // What "Install and restart" does: installs the update that waits for the user, then restarts
    // the program. Does nothing while an install runs. A failure is told, and the offer shown again.
    QCoro::Task<> installAndRestart();

    [[nodiscard]] const std::optional<QString>& installedVersion() const { return m_installed; }
    // The version downloaded and verified, waiting for the user to install it.
    [[nodiscard]] std::optional<QString> readyVersion() const;

Q_SIGNALS:
    // A download that a check started has ended, well or not.
    void downloadEnded();

private:
    struct Ready {
        qint64 rid = 0;
        QString version;
    };

    QCoro::Task<> run(bool manual);
    QCoro::Task<> download(qint64 rid, QString version);
    QCoro::Task<> install(qint64 rid);
    void showReadyToInstall(const QString& version);
    void showReady(const QString& version);
    void withdrawReadyToInstall();

    HostApi& m_host;
    Toasts& m_toasts;
    Install m_install;
    std::optional<QString> m_installed;
    std::optional<Ready> m_ready;
    std::optional<QString> m_downloading; // the version a check is downloading
    bool m_installing = false;
    Toasts::Id m_readyToast = 0; // the "Install and restart" offer while it is shown
};

// The automatic checks while a user is signed in: one at once, then one every period counted from
// the start. They end with this object (at sign-out).
class AutomaticUpdateChecks final : public QObject {
    Q_OBJECT
public:
    AutomaticUpdateChecks(UpdateChecks& checks, const Timing& timing, QObject* parent = nullptr);

    [[nodiscard]] bool isScheduled() const { return m_period.isActive(); }

private:
    void checkNow();

    UpdateChecks& m_checks;
    QTimer m_period;
};

} // namespace dorvik
