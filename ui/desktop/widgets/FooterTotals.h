#pragma once

#include <QDate>
#include <QWidget>

class QLabel;

namespace dorvik {

class Clock;
class TrackingProvider;

// The footer: "Today" and "This week" with their totals, the running timer included, recomputed
// whenever the recent entries, the running entry or its elapsed time change. Readers hear the totals
// in words.
class FooterTotals final : public QWidget {
    Q_OBJECT
public:
    FooterTotals(const TrackingProvider& tracking, const Clock& clock, QWidget* parent = nullptr);

    struct Totals {
        qint64 today = 0;
        qint64 week = 0;
    };
    // Seconds tracked today and this week (Monday-based), counting the running timer in both.
    [[nodiscard]] static Totals compute(const TrackingProvider& tracking, const Clock& clock);

private:
    // The stopped entries' sums for the day they were made on; the tick only adds the timer.
    [[nodiscard]] static Totals entryTotals(const TrackingProvider& tracking, const QDate& today);
    void recompute();
    void refresh();

    const TrackingProvider& m_tracking;
    const Clock& m_clock;
    Totals m_entryTotals;
    QDate m_entryTotalsDay;
    Totals m_shown;
    QLabel* m_today;
    QLabel* m_week;
};

} // namespace dorvik
