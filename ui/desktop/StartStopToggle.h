#pragma once

#include <QString>

#include <QCoroTask>

namespace dorvik {

class HostApi;
class RefDataProvider;
class Toasts;
class TrackingProvider;

// The toast text when a required field keeps a timer from stopping: "Project is required to stop
// the timer".
[[nodiscard]] QString stopRefusedText(const QString& missing);

// Brings the main window to the front: shown, restored, focused. Failures are ignored.
QCoro::Task<> summonWindow(HostApi& host);

// The one action behind the tray's start/stop item and the global hotkey: starts a timer from the
// draft, or stops the running one once the tenant's required fields are there. While a start or a
// stop is in flight it does nothing. The timer operations report their own failures; a missing
// required field brings the window forward with "Project is required to stop the timer".
class StartStopToggle final {
public:
    // Every reference must outlive the toggle; a run still in flight when the toggle goes away
    // touches nothing of it.
    StartStopToggle(TrackingProvider& tracking, const RefDataProvider& refData, Toasts& toasts, HostApi& host)
        : m_tracking(tracking)
        , m_refData(refData)
        , m_toasts(toasts)
        , m_host(host)
    {
    }

    QCoro::Task<> run();

private:
    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    Toasts& m_toasts;
    HostApi& m_host;
};

} // namespace dorvik
