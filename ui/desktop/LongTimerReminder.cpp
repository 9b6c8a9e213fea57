/*
 * Raises a forced "Still working?" notification each time a running timer passes another whole
 * multiple of the long-timer threshold. follow reacts to changes of the running entry and of the
 * threshold preference: it resets the count of reminders given and starts or stops the periodic
 * check. check works out the elapsed seconds from the clock and the entry's start, and notifies
 * only when the number of crossings has grown past m_given. The count starts at 0 again for each
 * new entry or threshold.
 */
#include "ui/desktop/LongTimerReminder.h"

#include "lib/clock/Clock.h"
#include "ui/common/Notifier.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/desktop/ReminderPreferences.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"

namespace dorvik {

LongTimerReminder::LongTimerReminder(TrackingProvider& tracking, const RefDataProvider& refData, Notifier& notifier,
    PreferenceStore& preferences, const Clock& clock, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_notifier(notifier)
    , m_preferences(preferences)
    , m_clock(clock)
{
    m_check.setInterval(timing.longTimerCheck);
    connect(&m_check, &QTimer::timeout, this, &LongTimerReminder::check);
    connect(&tracking, &TrackingProvider::runningChanged, this, &LongTimerReminder::follow);
    connect(&preferences, &PreferenceStore::announced, this, [this](const QString& event) {
        if (event == prefs::events::longTimerChanged)
            follow();
    });
    follow();
}

void LongTimerReminder::follow()
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    const std::optional<qint64> entryId = running ? entries::idOf(*running) : std::nullopt;
    const double hours = longTimer::read(m_preferences);
    const bool watch = running && hours > 0;
    // When the entry, the threshold and the watching state are all unchanged, nothing is reset.
    // Without this, a runningChanged for the same entry would zero m_given and announce an
    // already-announced multiple again.
    if (entryId == m_entryId && hours == m_hours && watch == m_check.isActive())
        return;
    m_entryId = entryId;
    m_hours = hours;
    // Any change restarts the count, so a new entry or threshold is announced from its first
    // multiple.
    m_given = 0;
    m_check.stop();
    if (!watch)
        return;
    m_check.start();
    // A check runs at once, so a timer already past the threshold is announced without waiting a
    // full interval.
    check();
}

void LongTimerReminder::check()
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    const std::optional<QDateTime> start = running ? entries::startOf(*running) : std::nullopt;
    if (!start)
        return;
    const qint64 seconds = (m_clock.nowMs() - start->toMSecsSinceEpoch()) / 1000;
    const qint64 reached = longTimer::crossings(seconds, m_hours);
    // Only new crossings notify. With a 4 h threshold, 32400 s gives 2 crossings; if m_given is
    // already 2, nothing happens until 43200 s gives 3.
    if (reached <= m_given)
        return;
    m_given = reached;

    // The project name is added only when the lookup yields a project that has a name; otherwise
    // the sentence just ends.
    QString where = QStringLiteral(".");
    if (const auto project = m_refData.findProject(running->timeEntry->projectId);
        project && project->project && project->project->name)
        where = QStringLiteral(" on %1.").arg(*project->project->name);
    m_notifier.notify(QStringLiteral("Still working?"),
        QStringLiteral("Your timer has been running for ") + formatCompactDuration(static_cast<double>(seconds)) + where
            + QStringLiteral(" Stop it or discard time from the app if you're done."),
        true);
}

} // namespace dorvik
