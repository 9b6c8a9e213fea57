#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class HostApi;
class RefDataProvider;
class StartStopToggle;
class TrackingProvider;

// What `dorvik --status` prints while signed in: "Running 1:05 — Writing the report", "Running 0:12"
// for an entry without a description or project, "No timer running".
[[nodiscard]] QString timerStatusLine(bool running, qint64 elapsedSeconds, const QString& label);

// What names a running entry in those lines: its description, else its project's name, else
// nothing; shortened to 60 characters.
[[nodiscard]] QString entryLabel(const TimeEntryView& entry, const std::optional<QString>& projectName);

// The signed-in side of the commands for the running program (dorvik --toggle, --start, --stop):
// carries them out on the timer and gives the status line. `toggle` is the global shortcut's action
// (the window comes forward, then the start/stop toggle runs); `start` and `stop` run the same
// toggle only when the timer is in the state they change, and bring nothing forward.
class TimerCommands final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object.
    TimerCommands(TrackingProvider& tracking, const RefDataProvider& refData, StartStopToggle& toggle, HostApi& host,
        QObject* parent = nullptr);

    // The timer's state has loaded: commands can act on it.
    [[nodiscard]] bool ready() const;
    [[nodiscard]] QString statusLine() const;

    // Carries out "toggle", "start" or "stop" and gives the reply for the caller ("Timer started —
    // Writing the report", "A timer is already running", …). Never throws.
    [[nodiscard]] QCoro::Task<QString> run(QString command);

Q_SIGNALS:
    // ready() or statusLine() may be different now.
    void changed();

private:
    [[nodiscard]] QString runningLabel() const;

    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    StartStopToggle& m_toggle;
    HostApi& m_host;
};

} // namespace dorvik
