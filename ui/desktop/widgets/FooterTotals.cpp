/*
 * Shows today's and this week's tracked totals in two labels and gives screen readers a spoken
 * form of the same numbers. recompute sums the entries once for the current date and caches the
 * result together with that date. refresh, run on every running or elapsed change, adds the
 * running timer's seconds to the cached sums and updates the labels, or calls recompute instead
 * once the date has moved on. compute runs the same sum in one go for callers outside the widget.
 */
#include "ui/desktop/widgets/FooterTotals.h"

#include "lib/clock/Clock.h"
#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"

#include <QHBoxLayout>
#include <QLabel>

namespace dorvik {

FooterTotals::FooterTotals(const TrackingProvider& tracking, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("footerTotals"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 10);
    m_today = new QLabel(this);
    m_today->setObjectName(QStringLiteral("todayTotal"));
    m_week = new QLabel(this);
    m_week->setObjectName(QStringLiteral("weekTotal"));
    m_week->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Read as "Today, 1 hour 30 minutes tracked": "1h 30m" is for the eye.
    const auto spoken = [](const QString& label, qint64 seconds) -> QString {
        return label + QStringLiteral(", ")
            + (seconds > 0 ? formatSpokenDuration(double(seconds)) + tr(" tracked") : tr("nothing tracked"));
    };
    // The text functions read m_shown only when a reader asks, so they follow every refresh
    // without being set again.
    accessible::setSemantics(
        m_today, { QAccessible::StaticText, [this, spoken] { return spoken(tr("Today"), m_shown.today); }, {}, {} });
    accessible::setSemantics(
        m_week, { QAccessible::StaticText, [this, spoken] { return spoken(tr("This week"), m_shown.week); }, {}, {} });
    layout->addWidget(m_today);
    layout->addStretch(1);
    layout->addWidget(m_week);
    // Only a change of entries needs the full sum; the running state and the elapsed ticks only
    // change what is added on top of it.
    connect(&tracking, &TrackingProvider::entriesChanged, this, &FooterTotals::recompute);
    connect(&tracking, &TrackingProvider::runningChanged, this, &FooterTotals::refresh);
    connect(&tracking, &TrackingProvider::elapsedSecondsChanged, this, &FooterTotals::refresh);
    // Fills the cache and the labels before the first signal arrives.
    recompute();
}

FooterTotals::Totals FooterTotals::compute(const TrackingProvider& tracking, const Clock& clock)
{
    // Uses the clock's current date for both sums, with the running timer added to each.
    Totals totals = entryTotals(tracking, clock.now().date());
    if (tracking.running()) {
        totals.today = entries::addSeconds(totals.today, tracking.elapsedSeconds());
        totals.week = entries::addSeconds(totals.week, tracking.elapsedSeconds());
    }
    return totals;
}

FooterTotals::Totals FooterTotals::entryTotals(const TrackingProvider& tracking, const QDate& today)
{
    // Local midnight of the given day. The week starts on Monday because dayOfWeek runs from 1 for
    // Monday to 7 for Sunday: a Thursday (4) steps back 3 days and a Sunday (7) steps back 6.
    const qint64 todayStart = QDateTime(today, QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 weekStart = QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0)).toMSecsSinceEpoch();
    Totals totals;
    for (const TimeEntryView& entry : tracking.entries()) {
        // Entries with no view data or no start time are left out of both sums.
        if (!entry.timeEntry || !entry.timeEntry->timeStartedAt)
            continue;
        const qint64 start = entry.timeEntry->timeStartedAt->toMSecsSinceEpoch();
        // An entry with no duration adds nothing.
        const qint64 seconds = entry.timeEntry->duration.value_or(0);
        // Only the start decides: an entry begun before midnight counts wholly in the earlier day,
        // even if it runs past midnight.
        if (start >= weekStart)
            totals.week = entries::addSeconds(totals.week, seconds);
        if (start >= todayStart)
            totals.today = entries::addSeconds(totals.today, seconds);
    }
    return totals;
}

void FooterTotals::recompute()
{
    // The date is stored with the sums so that refresh can tell when they belong to an earlier
    // day.
    m_entryTotalsDay = m_clock.now().date();
    m_entryTotals = entryTotals(m_tracking, m_entryTotalsDay);
    refresh();
}

void FooterTotals::refresh()
{
    // A new day moves "Today" and perhaps "This week" on, whatever the entries did.
    if (m_clock.now().date() != m_entryTotalsDay) {
        recompute();
        return;
    }
    // Works on a copy so the cached sums never include the timer and ticks do not add it twice.
    Totals totals = m_entryTotals;
    if (m_tracking.running()) {
        totals.today = entries::addSeconds(totals.today, m_tracking.elapsedSeconds());
        totals.week = entries::addSeconds(totals.week, m_tracking.elapsedSeconds());
    }
    m_shown = totals;
    // The bold markup makes the label show rich text, while the spoken text built from m_shown
    // carries none.
    const QString today = tr("Today") + QStringLiteral("  <b>%1</b>").arg(formatCompactDuration(double(totals.today)));
    const QString week
        = tr("This week") + QStringLiteral("  <b>%1</b>").arg(formatCompactDuration(double(totals.week)));
    // Only the text changes every second; the labels keep their size unless the width does.
    if (m_today->text() != today)
        m_today->setText(today);
    if (m_week->text() != week)
        m_week->setText(week);
}

} // namespace dorvik
