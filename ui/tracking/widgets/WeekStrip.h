#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>

namespace dorvik {

class Clock;
class TrackingProvider;
class WeekStripButton;
class WeekStripDayCell;

// The band between the composer and the entries list: the previous and next arrows around the week
// label (a button back to this week), and a cell per day of the shown week with its total; today's
// cell includes the running timer. Clicking a cell selects that day or, when it was selected, clears
// the selection. The owner keeps the selection: the strip reports it through selectedDayChanged and
// shows what setSelectedDay gives it. A change of week clears it.
class WeekStrip final : public QWidget {
    Q_OBJECT
public:
    // Both references must outlive the strip.
    WeekStrip(TrackingProvider& tracking, const Clock& clock, QWidget* parent = nullptr);

    // "YYYY-MM-DD", or empty when no day is selected.
    [[nodiscard]] const QString& selectedDay() const { return m_selectedDay; }
    void setSelectedDay(const QString& dayKey);

    [[nodiscard]] WeekStripDayCell* cell(int index) const { return m_cells.value(index); }
    [[nodiscard]] const QList<WeekStripDayCell*>& cells() const { return m_cells; }

Q_SIGNALS:
    void selectedDayChanged(const QString& dayKey);

private:
    // `announce` false: a tick of the running timer, which readers are not told of.
    void refresh(bool announce = true);
    // Sums the shown week's entries per day; refresh() adds the running timer to today.
    void recomputeTotals();
    void armDayChange();

    TrackingProvider& m_tracking;
    const Clock& m_clock;
    QString m_selectedDay;
    QList<qint64> m_entryTotals = QList<qint64>(7, 0);
    WeekStripButton* m_previous;
    WeekStripButton* m_label;
    WeekStripButton* m_next;
    QList<WeekStripDayCell*> m_cells;
    QTimer m_dayChange; // today's mark moves on at midnight
};

} // namespace dorvik
