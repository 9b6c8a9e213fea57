#include "ui/desktop/UpdateChecks.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"

#include <QPointer>

namespace dorvik {
namespace {

// GCC 12 mishandles string literals inside coroutine bodies: the texts live out here.
QString upToDateText() { return QObject::tr("You're up to date"); }
QString downloadingText(const QString& version) { return QObject::tr("Downloading Dorvik %1\u2026").arg(version); }
QString checkFailedLog() { return QStringLiteral("Update check failed"); }
QString checkFailedText() { return QObject::tr("Couldn't check for updates \u2014 try again in a bit."); }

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
QCoro::Task<> restartQuietly(HostApi& host) { co_await outcomeOf(host.restartProcess()); }

} // namespace

UpdateChecks::UpdateChecks(HostApi& host, Toasts& toasts, QObject* parent)
    : QObject(parent), m_host(host), m_toasts(toasts)
{
}

QCoro::Task<> UpdateChecks::check(bool manual)
{
    QPointer<UpdateChecks> self(this);
    const TaskOutcome outcome = co_await outcomeOf(run(manual));
    if (!outcome.failure)
        co_return;
    Log::warning(checkFailedLog(), failureDetail(outcome.failure));
    if (self && manual)
        m_toasts.error(checkFailedText());
}

QCoro::Task<> UpdateChecks::run(bool manual)
{
    QPointer<UpdateChecks> self(this);
    HostApi& host = m_host;
    const std::optional<UpdateOffer> offer = co_await host.checkForUpdate();
    if (!self)
        co_return;
    if (!offer) {
        if (manual)
            m_toasts.success(upToDateText());
        co_return;
    }
    if (offer->version == m_installed) {
        if (manual)
            showReady(offer->version);
        co_return;
    }
    if (manual)
        m_toasts.info(downloadingText(offer->version));
    co_await host.downloadAndInstallUpdate(offer->rid);
    if (!self)
        co_return;
    m_installed = offer->version;
    showReady(offer->version);
}

void UpdateChecks::showReady(const QString& version)
{
    Toast toast;
    toast.kind = ToastKind::Info;
    toast.title = tr("Dorvik %1 is ready").arg(version);
    toast.description = tr("The update installs when the app restarts.");
    toast.sticky = true;
    toast.action = ToastAction{tr("Restart now"), [host = &m_host] { restartQuietly(*host); }};
    m_toasts.show(std::move(toast));
}

AutomaticUpdateChecks::AutomaticUpdateChecks(UpdateChecks& checks, const Timing& timing, QObject* parent)
    : QObject(parent), m_checks(checks)
{
    m_period.setInterval(timing.updateCheck);
    connect(&m_period, &QTimer::timeout, this, &AutomaticUpdateChecks::checkNow);
    m_period.start();
    checkNow();
}

void AutomaticUpdateChecks::checkNow() { ignoreFailure(m_checks.check(false)); }

} // namespace dorvik
