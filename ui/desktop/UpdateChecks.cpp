/*
 * Runs update checks as coroutines over the host's updater. `check` wraps `run`, which chooses
 * what to do from the install mode and whether the user asked: a toast only, one combined
 * download-and-install, or a separate `download` and `install`. `m_downloading`, `m_ready`,
 * `m_installing` and `m_installed` are shared by overlapping checks and by the "Install and
 * restart" toast, so that a download or an install is never started twice. Every coroutine keeps a
 * `QPointer` to itself and stops after an await if the object has gone. `AutomaticUpdateChecks`
 * only calls `check(false)` from a timer.
 */
#include "ui/desktop/UpdateChecks.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/Platform.h"
#include "ui/common/TaskFailures.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace dorvik {
namespace {

// GCC 12 mishandles string literals inside coroutine bodies: the texts live out here.
QString upToDateText()
{
    return QObject::tr("You're up to date");
}
QString downloadingText(const QString& version)
{
    return QObject::tr("Downloading Dorvik %1\u2026").arg(version);
}
QString checkFailedLog()
{
    return QStringLiteral("Update check failed");
}
QString checkFailedText()
{
    return QObject::tr("Couldn't check for updates \u2014 try again in a bit.");
}
QString installFailedLog()
{
    return QStringLiteral("Update install failed");
}
QString installFailedText()
{
    return QObject::tr("The update wasn't installed");
}

// Only a `HostRejection` carries a text to pass on; any other failure gives an empty detail.
QString failureDetail(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HostRejection& rejection) {
        return rejection.text;
    } catch (...) {
        return {};
    }
}

// A restart that fails leaves the program running as it was; nobody is told.
QCoro::Task<> restartQuietly(HostApi& host)
{
    co_await outcomeOf(host.restartProcess());
}

// Chosen once, when this object is made; the mode never changes afterwards.
UpdateChecks::Install platformInstall()
{
    return isWindows() ? UpdateChecks::Install::AfterDownload : UpdateChecks::Install::OnRequest;
}

} // namespace

UpdateChecks::UpdateChecks(HostApi& host, Toasts& toasts, QObject* parent)
    : UpdateChecks(host, toasts, platformInstall(), parent)
{
}

UpdateChecks::UpdateChecks(HostApi& host, Toasts& toasts, Install install, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_toasts(toasts)
    , m_install(install)
{
}

std::optional<QString> UpdateChecks::readyVersion() const
{
    return m_ready ? std::optional<QString>(m_ready->version) : std::nullopt;
}

QCoro::Task<> UpdateChecks::check(bool manual)
{
    QPointer<UpdateChecks> self(this);
    const TaskOutcome outcome = co_await outcomeOf(run(manual));
    if (!outcome.failure)
        co_return;
    // The warning is logged even if this object has gone during the check; only the toast needs
    // `self`.
    Log::warning(checkFailedLog(), failureDetail(outcome.failure));
    if (self && manual)
        m_toasts.error(checkFailedText());
}

QCoro::Task<> UpdateChecks::run(bool manual)
{
    QPointer<UpdateChecks> self(this);
    // Taken before the first await, so later awaits reach the host without going through `this`.
    HostApi& host = m_host;
    const std::optional<UpdateOffer> offer = co_await host.checkForUpdate();
    if (!self)
        co_return;
    if (!offer) {
        if (manual)
            m_toasts.success(upToDateText());
        co_return;
    }
    // Already installed in this run: there is nothing to download, so a manual check only shows
    // the restart offer again.
    if (offer->version == m_installed) {
        if (manual)
            showReady(offer->version);
        co_return;
    }

    // One host call both downloads and installs, so `m_downloading` and `m_ready` are never set
    // here. A failure propagates to `check`.
    if (m_install == Install::AfterDownload) {
        if (manual)
            m_toasts.info(downloadingText(offer->version));
        co_await host.downloadAndInstallUpdate(offer->rid);
        if (!self)
            co_return;
        m_installed = offer->version;
        showReady(offer->version);
        co_return;
    }

    // The host keeps one handle per offer, so the same handle means the same verified package.
    const auto isReady = [this, &offer] { return m_ready && m_ready->rid == offer->rid; };
    if (!manual) {
        // Downloaded already (its offer shown, perhaps dismissed), or being downloaded: nothing to say.
        if (isReady() || m_downloading == offer->version)
            co_return;
        // A failed download propagates to `check`, which only logs it because the check is not
        // manual.
        co_await download(offer->rid, offer->version);
        if (self)
            showReadyToInstall(offer->version);
        co_return;
    }
    // The user asked: one download, one install, one prompt.
    if (m_installing)
        co_return;
    // An automatic download of this same version is under way: wait for it to end instead of
    // starting a second one. If it failed, `isReady()` is false and the download is tried again
    // below.
    if (m_downloading == offer->version) {
        co_await qCoro(this, &UpdateChecks::downloadEnded);
        if (!self)
            co_return;
    }
    if (!isReady()) {
        m_toasts.info(downloadingText(offer->version));
        co_await download(offer->rid, offer->version);
        if (!self)
            co_return;
    }
    // Checked again because, during the awaits above, "Install and restart" may have started an
    // install.
    if (m_installing)
        co_return;
    // The offer toast is removed first, so it cannot start a second install while this one runs.
    withdrawReadyToInstall();
    co_await install(offer->rid);
    if (self)
        showReady(offer->version);
}

QCoro::Task<> UpdateChecks::download(qint64 rid, QString version)
{
    QPointer<UpdateChecks> self(this);
    // Set before the await so that overlapping checks see it. It is cleared, and `downloadEnded`
    // emitted, on failure too, before the rethrow, so a manual check waiting on that signal always
    // resumes.
    m_downloading = version;
    const TaskOutcome outcome = co_await outcomeOf(m_host.downloadUpdate(rid));
    if (!self)
        co_return;
    m_downloading.reset();
    if (!outcome.failure)
        m_ready = Ready { rid, version };
    Q_EMIT downloadEnded();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

QCoro::Task<> UpdateChecks::install(qint64 rid)
{
    QPointer<UpdateChecks> self(this);
    m_installing = true;
    const TaskOutcome outcome = co_await outcomeOf(m_host.installUpdate(rid));
    if (!self)
        co_return;
    // Cleared before the rethrow, so a failed install does not block later installs.
    m_installing = false;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    // `m_ready` is reset only when it names the package just installed; this is also why it
    // survives a failure for the retry offer.
    if (m_ready && m_ready->rid == rid) {
        m_installed = m_ready->version;
        m_ready.reset();
    }
}

QCoro::Task<> UpdateChecks::installAndRestart()
{
    if (m_installing || !m_ready)
        co_return;
    QPointer<UpdateChecks> self(this);
    HostApi& host = m_host;
    // Copied because the install clears `m_ready` once it succeeds.
    const Ready ready = *m_ready;
    withdrawReadyToInstall();
    const TaskOutcome outcome = co_await outcomeOf(install(ready.rid));
    if (!self)
        co_return;
    if (outcome.failure) {
        const QString detail = failureDetail(outcome.failure);
        Log::warning(installFailedLog(), detail);
        m_toasts.error(installFailedText(), detail);
        // Still downloaded and verified: the user can try again.
        if (m_ready)
            showReadyToInstall(m_ready->version);
        co_return;
    }
    co_await restartQuietly(host);
}

void UpdateChecks::showReadyToInstall(const QString& version)
{
    // Only one offer toast at a time: `m_readyToast` can name a single one.
    withdrawReadyToInstall();
    Toast toast;
    toast.kind = ToastKind::Info;
    toast.title = tr("Dorvik %1 is ready").arg(version);
    toast.description = tr("Installing it needs an administrator's approval.");
    toast.sticky = true;
    QPointer<UpdateChecks> self(this);
    // Both the action and the dismissal set the id to zero, so a later `withdrawReadyToInstall`
    // never aims at a closed toast. The `QPointer` covers a toast that outlives this object.
    toast.action = ToastAction { tr("Install and restart"), [self] {
                                    if (self) {
                                        self->m_readyToast = 0;
                                        ignoreFailure(self->installAndRestart());
                                    }
                                } };
    toast.onDismiss = [self] {
        if (self)
            self->m_readyToast = 0;
    };
    m_readyToast = m_toasts.show(std::move(toast));
}

void UpdateChecks::withdrawReadyToInstall()
{
    if (m_readyToast)
        m_toasts.withdraw(std::exchange(m_readyToast, 0));
}

void UpdateChecks::showReady(const QString& version)
{
    Toast toast;
    toast.kind = ToastKind::Info;
    toast.title = tr("Dorvik %1 is ready").arg(version);
    toast.description = tr("The update installs when the app restarts.");
    toast.sticky = true;
    // This toast's id is not kept: it is never withdrawn and stays until the user acts on it.
    toast.action = ToastAction { tr("Restart now"), [host = &m_host] { restartQuietly(*host); } };
    m_toasts.show(std::move(toast));
}

AutomaticUpdateChecks::AutomaticUpdateChecks(UpdateChecks& checks, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_checks(checks)
{
    // The timer starts before the first check, so later checks come one period after the start,
    // not after each check ends.
    m_period.setInterval(timing.updateCheck);
    connect(&m_period, &QTimer::timeout, this, &AutomaticUpdateChecks::checkNow);
    m_period.start();
    checkNow();
}

void AutomaticUpdateChecks::checkNow()
{
    ignoreFailure(m_checks.check(false));
}

} // namespace dorvik
