/*
 * Carries out the tray and hotkey start/stop action. run starts a timer when none runs. Otherwise
 * it checks the draft's required fields and either stops the timer or brings the window forward
 * with an error toast.
 */
#include "ui/desktop/StartStopToggle.h"

#include "ui/common/HostApi.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TrackingProvider.h"

#include <QPointer>

namespace dorvik {

namespace {

// The window is summoned first, and then the toast is shown.
QCoro::Task<> blockStop(HostApi& host, Toasts& toasts, QString text)
{
    co_await summonWindow(host);
    toasts.error(text);
}

} // namespace

// Kept out of the coroutines: GCC 12 miscompiles string literals inside coroutine bodies.
QString stopRefusedText(const QString& missing)
{
    return missing + QStringLiteral(" to stop the timer");
}

QCoro::Task<> summonWindow(HostApi& host)
{
    return host.summonWindow();
}

QCoro::Task<> StartStopToggle::run()
{
    TrackingProvider& tracking = m_tracking;
    // While the tracking provider is busy, a press does nothing, so a second press during a start
    // or stop is dropped.
    if (tracking.isBusy())
        co_return;
    if (!tracking.running()) {
        co_await tracking.startTimer();
        co_return;
    }
    const EntryDraft& draft = tracking.draft();
    const QStringList missing = requiredFieldMessages(draft.projectId, draft.taskId, draft.notes, m_refData.settings());
    if (!missing.isEmpty()) {
        // Only the first missing field is named in the toast.
        co_await blockStop(m_host, m_toasts, stopRefusedText(missing.first()));
        co_return;
    }
    co_await tracking.stopTimer();
}

} // namespace dorvik
