/*
 * Builds the week strip and keeps it in step with the tracking provider. recomputeTotals() sums
 * the shown week's entries per day into m_entryTotals whenever the week start or its entries
 * change. refresh() copies those sums, adds the running timer's elapsed seconds to today's cell
 * and pushes a State into each of the seven cells. A change of week offset clears the selection
 * first, and timer ticks call refresh(false) so the cells update without announcing. A single-shot
 * timer, armed again at each midnight, moves the today mark.
 */
#include "ui/tracking/widgets/WeekStrip.h"

#include "lib/clock/Clock.h"
#include "lib/clock/LocalTime.h"
#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/WeekStripButton.h"
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace dorvik {

WeekStrip::WeekStrip(TrackingProvider& tracking, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("weekStrip"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    m_previous = new WeekStripButton(WeekStripButton::Kind::Previous, this);
    m_previous->setObjectName(QStringLiteral("previousWeek"));
    m_previous->setToolTip(tr("Previous week"));
    m_previous->setAccessibleName(tr("Previous week"));
    m_label = new WeekStripButton(WeekStripButton::Kind::Label, this);
    m_label->setObjectName(QStringLiteral("weekLabel"));
    m_next = new WeekStripButton(WeekStripButton::Kind::Next, this);
    m_next->setObjectName(QStringLiteral("nextWeek"));
    m_next->setToolTip(tr("Next week"));
    m_next->setAccessibleName(tr("Next week"));
    top->addWidget(m_previous);
    top->addStretch(1);
    top->addWidget(m_label);
    top->addStretch(1);
    top->addWidget(m_next);
    layout->addLayout(top);

    // The days are a list to assistive technology; the box adds nothing to the layout.
    auto* dayList = new QWidget(this);
    dayList->setObjectName(QStringLiteral("weekDays"));
    dayList->setAccessibleName(tr("Days"));
    dayList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    accessible::setSemantics(dayList, { QAccessible::List, {}, {}, {} });
    auto* days = new QHBoxLayout(dayList);
    days->setContentsMargins(0, 0, 0, 0);
    days->setSpacing(0);
    // There are always seven cells; refresh() and recomputeTotals() index them 0 to 6 from the
    // week start.
    for (int i = 0; i < 7; ++i) {
        auto* cell = new WeekStripDayCell(dayList);
        cell->setObjectName(QStringLiteral("dayCell%1").arg(i));
        connect(cell, &QAbstractButton::clicked, this, [this, cell] {
            // The key comes from the cell's last State, so clicking the selected day passes an
            // empty key and clears the selection.
            const QString key = cell->state().dateKey;
            setSelectedDay(key == m_selectedDay ? QString() : key);
        });
        days->addWidget(cell, 1);
        m_cells.append(cell);
    }
    layout->addWidget(dayList);

    // The arrows and label only ask the provider to move; the strip redraws when the provider's
    // signals come back.
    connect(m_previous, &QAbstractButton::clicked, &m_tracking, &TrackingProvider::goToPreviousWeek);
    connect(m_next, &QAbstractButton::clicked, &m_tracking, &TrackingProvider::goToNextWeek);
    connect(m_label, &QAbstractButton::clicked, &m_tracking, &TrackingProvider::goToCurrentWeek);

    connect(&m_tracking, &TrackingProvider::weekOffsetChanged, this, [this] {
        // setSelectedDay refreshes only when a day was selected, so the explicit refresh covers
        // the case where none was.
        setSelectedDay(QString());
        refresh();
    });
    // recomputeTotals ends with a refresh, so these two signals need no separate redraw.
    connect(&m_tracking, &TrackingProvider::weekStartChanged, this, &WeekStrip::recomputeTotals);
    connect(&m_tracking, &TrackingProvider::weekEntriesChanged, this, &WeekStrip::recomputeTotals);
    connect(&m_tracking, &TrackingProvider::runningChanged, this, [this] { refresh(); });
    // The tick only moves today's total: the entries' sums are kept from their last change. Readers
    // are not told of it.
    connect(&m_tracking, &TrackingProvider::elapsedSecondsChanged, this, [this] { refresh(false); });

    // Single-shot and armed again on each timeout, so every wait is measured afresh to the next
    // midnight instead of repeating a fixed day.
    m_dayChange.setSingleShot(true);
    connect(&m_dayChange, &QTimer::timeout, this, [this] {
        refresh();
        armDayChange();
    });
    armDayChange();
    recomputeTotals();
}

void WeekStrip::setSelectedDay(const QString& dayKey)
{
    // Setting the current selection again does nothing: no refresh and no signal.
    if (dayKey == m_selectedDay)
        return;
    m_selectedDay = dayKey;
    refresh();
    Q_EMIT selectedDayChanged(m_selectedDay);
}

void WeekStrip::refresh(bool announce)
{
    // On the current week (offset 0) the label and the next arrow are disabled.
    const bool current = m_tracking.weekOffset() == 0;
    const QDate weekStart = m_tracking.weekStart().date();
    const QDate today = m_clock.now().toLocalTime().date();
    // Called on every tick of a running timer: the label is touched only when the week changed, so
    // that a tick lays nothing out again.
    const QString label = formatWeekLabel(weekStart, m_tracking.weekOffset());
    if (label != m_label->text()) {
        m_label->setText(label);
        m_label->updateGeometry();
    }
    const QString spokenWeek = formatSpokenWeek(weekStart, m_tracking.weekOffset(), today);
    // Like the label text and tooltip, this is set only when it differs, so a tick changes nothing
    // here.
    if (spokenWeek != m_label->accessibleName())
        m_label->setAccessibleName(spokenWeek);
    m_label->setEnabled(!current);
    const QString labelTip = current ? QString() : tr("Back to this week");
    if (labelTip != m_label->toolTip())
        m_label->setToolTip(labelTip);
    m_next->setEnabled(!current);
    // Disabled controls say why.
    const QString currentWeek = current ? tr("Already showing this week") : QString();
    // On the current week both disabled buttons carry "Already showing this week"; on other weeks
    // the description is cleared.
    for (WeekStripButton* button : { m_label, m_next }) {
        if (button->accessibleDescription() != currentWeek)
            button->setAccessibleDescription(currentWeek);
    }

    // A copy, so elapsed seconds never pile up in the cache; each tick adds the current elapsed
    // time to the entry-only sum.
    QList<qint64> totals = m_entryTotals;
    // With the week starting Monday and today Wednesday this is 2. It falls outside 0 to 6 when
    // another week is shown, so the running time appears only in the week that holds today.
    const qint64 todayIndex = weekStart.daysTo(today);
    if (m_tracking.running() && todayIndex >= 0 && todayIndex < 7)
        totals[todayIndex] = entries::addSeconds(totals[todayIndex], m_tracking.elapsedSeconds());

    const QLocale locale;
    for (int i = 0; i < 7; ++i) {
        const QDate date = weekStart.addDays(i);
        WeekStripDayCell::State state;
        state.dateKey = date.toString(Qt::ISODate);
        const QString weekday = locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
        // For example "Mon" becomes "MON".
        state.label = weekday.toUpper();
        state.hasTotal = totals[i] > 0;
        // A total of zero or less shows a middle dot and is spoken as "nothing tracked".
        state.total = state.hasTotal ? formatShortDuration(double(totals[i])) : QStringLiteral("·");
        state.isToday = date == today;
        state.isFuture = date > today;
        state.isSelected = state.dateKey == m_selectedDay;
        state.spokenName = formatSpokenDate(date) + QStringLiteral(", ")
            + (state.hasTotal ? formatSpokenDuration(double(totals[i])) + tr(" tracked") : tr("nothing tracked"));
        // The tooltip keeps the weekday's own case and adds the day of the month, as in "Mon 14".
        const QString tip = weekday + QLatin1Char(' ') + QString::number(date.day());
        if (m_cells[i]->toolTip() != tip)
            m_cells[i]->setToolTip(tip);
        // setState ignores an identical State, so unchanged cells are not repainted.
        m_cells[i]->setState(state, announce);
    }
}

void WeekStrip::recomputeTotals()
{
    const QDate weekStart = m_tracking.weekStart().date();
    m_entryTotals = QList<qint64>(7, 0);
    for (const TimeEntryView& view : m_tracking.weekEntries()) {
        // Entries without a time entry or a start time are skipped.
        if (!view.timeEntry || !view.timeEntry->timeStartedAt)
            continue;
        // An entry counts wholly on the local date it started, even if it runs past midnight;
        // entries that started outside the shown week give an index outside 0 to 6 and are
        // dropped.
        const qint64 day = weekStart.daysTo(toLocal(*view.timeEntry->timeStartedAt).date());
        if (day >= 0 && day < 7)
            m_entryTotals[day] = entries::addSeconds(m_entryTotals[day], view.timeEntry->duration.value_or(0));
    }
    refresh();
}

void WeekStrip::armDayChange()
{
    const QDateTime now = m_clock.now();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // The extra 500 ms lands the timeout on the new day. The delay is clamped to between one
    // second and one day, so at 23:59:59.8 the 700 ms becomes 1000.
    m_dayChange.start(std::chrono::milliseconds(std::clamp<qint64>(now.msecsTo(midnight) + 500, 1000, 86'400'000)));
}

} // namespace dorvik
