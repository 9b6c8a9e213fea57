/*
 * Turns the text commands "start", "stop" and "toggle" into a StartStopToggle run and returns a
 * one-line text saying what happened. Also builds the running entry's label and the status line.
 * changed is re-emitted on the tracking provider's loading, running-entry and elapsed-seconds
 * signals, so readers of statusLine can refresh. run checks its preconditions, awaits the toggle,
 * and then compares the running state before and after to choose its reply.
 */
#include "ui/desktop/TimerCommands.h"

#include "ui/common/HostApi.h"
#include "ui/common/TaskFailures.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/desktop/TrayMenuState.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"

#include <QPointer>

namespace dorvik {
namespace {

// The maximum passed to tray::shortened for entry labels.
constexpr int labelLength = 60;

// The texts live outside the coroutine: GCC 12 miscompiles string literals inside coroutine bodies.
QString withLabel(const QString& text, const QString& label)
{
    // An empty label leaves the text alone ("Timer started"); otherwise the label follows a dash,
    // as in "Timer started — Design".
    return label.isEmpty() ? text : text + QStringLiteral(" — ") + label;
}
QString startedText(const QString& label)
{
    return withLabel(QStringLiteral("Timer started"), label);
}
QString stoppedText(const QString& label)
{
    return withLabel(QStringLiteral("Timer stopped"), label);
}
QString alreadyRunningText()
{
    return QStringLiteral("A timer is already running");
}
QString nothingRunningText()
{
    return QStringLiteral("No timer running");
}
QString busyText()
{
    return QStringLiteral("A timer is being started or stopped already; nothing was done");
}
QString unchangedText(bool running)
{
    return running ? QStringLiteral("The timer is still running") : QStringLiteral("The timer is still stopped");
}
QString signedOutMeanwhileText()
{
    return QStringLiteral("Signed out before the timer changed");
}
QString failureFallback(bool stopping)
{
    return stopping ? QStringLiteral("Failed to stop timer") : QStringLiteral("Failed to start timer");
}
bool isStart(const QString& command)
{
    return command == QLatin1StringView("start");
}
bool isStop(const QString& command)
{
    return command == QLatin1StringView("stop");
}
bool isToggle(const QString& command)
{
    return command == QLatin1StringView("toggle");
}

} // namespace

QString timerStatusLine(bool running, qint64 elapsedSeconds, const QString& label)
{
    // A stopped timer ignores elapsedSeconds and label.
    if (!running)
        return QStringLiteral("No timer running");
    return withLabel(QStringLiteral("Running ") + formatShortDuration(static_cast<double>(elapsedSeconds)), label);
}

QString entryLabel(const TimeEntryView& entry, const std::optional<QString>& projectName)
{
    // Uses the first non-empty of these, each trimmed: the notes, the view's project name, then
    // the name passed in. For example, empty notes and project "Design" give "Design". If all
    // three are empty, the label is empty.
    QString label = entry.timeEntry ? entry.timeEntry->notes.value_or(QString()).trimmed() : QString();
    if (label.isEmpty())
        label = entry.projectName.value_or(QString()).trimmed();
    if (label.isEmpty())
        label = projectName.value_or(QString()).trimmed();
    // One line, whatever the description holds.
    label.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return tray::shortened(label, labelLength);
}

TimerCommands::TimerCommands(
    TrackingProvider& tracking, const RefDataProvider& refData, StartStopToggle& toggle, HostApi& host, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_toggle(toggle)
    , m_host(host)
{
    connect(&tracking, &TrackingProvider::loadingChanged, this, &TimerCommands::changed);
    connect(&tracking, &TrackingProvider::runningChanged, this, &TimerCommands::changed);
    connect(&tracking, &TrackingProvider::elapsedSecondsChanged, this, &TimerCommands::changed);
}

bool TimerCommands::ready() const
{
    return !m_tracking.loading();
}

QString TimerCommands::runningLabel() const
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    if (!running)
        return {};
    std::optional<QString> projectName;
    // The project is looked up only when the view carries a time entry.
    if (running->timeEntry) {
        const std::optional<AssignedProject> project = m_refData.findProject(running->timeEntry->projectId);
        if (project && project->project)
            projectName = project->project->name;
    }
    return entryLabel(*running, projectName);
}

QString TimerCommands::statusLine() const
{
    const bool running = m_tracking.running().has_value();
    return timerStatusLine(running, running ? m_tracking.elapsedSeconds() : 0, runningLabel());
}

QCoro::Task<QString> TimerCommands::run(QString command)
{
    // The guard is taken before any await, so a sign-out that destroys this object during the
    // toggle is noticed afterwards.
    const QPointer<TimerCommands> self(this);
    TrackingProvider& tracking = m_tracking;
    const bool wasRunning = tracking.running().has_value();
    // A start while running and a stop while stopped are answered without the toggle, which would
    // otherwise do the opposite action.
    if (isStart(command) && wasRunning)
        co_return alreadyRunningText();
    if (isStop(command) && !wasRunning)
        co_return nothingRunningText();
    // As the global shortcut: the window comes forward, whatever the toggle then does.
    if (isToggle(command))
        ignoreFailure(summonWindow(m_host));
    // While busy, the toggle would quietly do nothing, so this is reported instead.
    if (tracking.isBusy())
        co_return busyText();
    // The label is captured before the run, because runningLabel is empty once the timer has
    // stopped, and the stopped text still names the entry.
    const QString before = runningLabel();

    // outcomeOf captures a failure instead of throwing it, so the reply can be chosen below.
    const TaskOutcome outcome = co_await outcomeOf(m_toggle.run());
    // Signed out meanwhile: the timer and everything it used are gone.
    if (!self)
        co_return signedOutMeanwhileText();
    // The fallback follows the direction: wasRunning gives "Failed to stop timer".
    if (outcome.failure)
        co_return errorText(outcome.failure, failureFallback(wasRunning));
    const bool running = tracking.running().has_value();
    if (!wasRunning && running)
        co_return startedText(runningLabel());
    if (wasRunning && !running)
        co_return stoppedText(before);
    // Still running after a toggle on a running timer: the required fields are checked again to
    // name the field that kept it from stopping.
    if (wasRunning) {
        const EntryDraft& draft = tracking.draft();
        const QStringList missing
            = requiredFieldMessages(draft.projectId, draft.taskId, draft.notes, m_refData.settings());
        if (!missing.isEmpty())
            co_return stopRefusedText(missing.first());
    }
    // No change in state, for example a start that left no running entry: "The timer is still
    // stopped".
    co_return unchangedText(running);
}

} // namespace dorvik
