// The week strip against the stand-in service: the controls of the current and past weeks, the day
// cells with their totals and marks, selecting and clearing a day, and the running timer that counts
// in today's cell but not in today's group of the list.

#include "TestEntriesListFixture.h"

#include "tests/support/LayoutRequests.h"
#include "ui/tracking/TimeFormats.h"

#include <QAbstractButton>
#include <QSignalSpy>

using namespace dorvik;

// Runs against an EntriesWorld whose fixed now is Thursday 12 June 2025, so the current week spans
// Mon 9 to Sun 15 and cell 3 is today.
class TestWeekStrip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // At offset 0 the label reads "This week" and both it and Next are disabled, because there is
    // nothing later to go to.
    void weekControls()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.show();
        auto* previous = w.strip->findChild<QAbstractButton*>(QStringLiteral("previousWeek"));
        auto* label = w.strip->findChild<QAbstractButton*>(QStringLiteral("weekLabel"));
        auto* next = w.strip->findChild<QAbstractButton*>(QStringLiteral("nextWeek"));
        QCOMPARE(previous->toolTip(), QStringLiteral("Previous week"));
        QCOMPARE(next->toolTip(), QStringLiteral("Next week"));
        QCOMPARE(label->text(), QStringLiteral("This week"));
        QVERIFY(!label->isEnabled());
        QVERIFY(!next->isEnabled());
        QCOMPARE(label->toolTip(), QString());

        w.stack->recorder.clear();
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(w.tracking().weekOffset(), -1);
        QCOMPARE(label->text(), QStringLiteral("Last week"));
        QVERIFY(label->isEnabled());
        QVERIFY(next->isEnabled());
        QCOMPARE(label->toolTip(), QStringLiteral("Back to this week"));
        QTest::mouseClick(previous, Qt::LeftButton);
        // Two weeks back is offset -2, where the label switches from a name to a date range.
        // Monday 9 June minus 14 days gives May 26 to Jun 1, matching the first and last cell
        // tooltips.
        QCOMPARE(label->text(), QStringLiteral("May 26 – Jun 1"));
        QCOMPARE(w.strip->cell(0)->toolTip(), QStringLiteral("Mon 26"));
        QCOMPARE(w.strip->cell(6)->toolTip(), QStringLiteral("Sun 1"));
        // Next goes from -2 to -1, and clicking the enabled label jumps straight back to 0.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(w.tracking().weekOffset(), -1);
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(w.tracking().weekOffset(), 0);
        QVERIFY(!next->isEnabled());
        // Waits until the load started by returning to this week has finished before the test
        // ends.
        QTRY_VERIFY(!w.tracking().weekLoading());
    }

    void dayCells()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        // addWeek gives Mon to Thu entries totalling 0:30, 1:00, 1:05 and 2:15. The days after
        // today show "·" and have no total.
        w.addWeek();
        w.show();
        const QStringList labels { QStringLiteral("MON"), QStringLiteral("TUE"), QStringLiteral("WED"),
            QStringLiteral("THU"), QStringLiteral("FRI"), QStringLiteral("SAT"), QStringLiteral("SUN") };
        const QStringList totals { QStringLiteral("0:30"), QStringLiteral("1:00"), QStringLiteral("1:05"),
            QStringLiteral("2:15"), QStringLiteral("·"), QStringLiteral("·"), QStringLiteral("·") };
        for (int i = 0; i < 7; ++i) {
            const WeekStripDayCell::State& s = w.strip->cell(i)->state();
            QCOMPARE(s.label, labels[i]);
            QCOMPARE(s.total, totals[i]);
            QCOMPARE(s.hasTotal, i < 4);
            QCOMPARE(s.isToday, i == 3);
            QCOMPARE(s.isFuture, i > 3);
            // Cell keys run 2025-06-09 to 2025-06-15 as ISO dates, one per day from Monday.
            QCOMPARE(s.dateKey, QDate(2025, 6, 9 + i).toString(Qt::ISODate));
        }
        QCOMPARE(w.strip->cell(3)->toolTip(), QStringLiteral("Thu 12"));
    }

    void selectingAndClearingADay()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.show();
        QSignalSpy changes(w.strip, &WeekStrip::selectedDayChanged);
        QTest::mouseClick(w.strip->cell(1), Qt::LeftButton);
        QCOMPARE(w.strip->selectedDay(), QStringLiteral("2025-06-10"));
        QVERIFY(w.strip->cell(1)->state().isSelected);
        // A future day can be chosen too; choosing the selected day again clears it.
        QTest::mouseClick(w.strip->cell(6), Qt::LeftButton);
        QVERIFY(!w.strip->cell(1)->state().isSelected);
        QTest::mouseClick(w.strip->cell(6), Qt::LeftButton);
        // Three changes: Tuesday 10, then Sunday 15, then an empty string when Sunday is clicked a
        // second time.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes[0][0].toString(), QStringLiteral("2025-06-10"));
        QCOMPARE(changes[1][0].toString(), QStringLiteral("2025-06-15"));
        QCOMPARE(changes[2][0].toString(), QString());

        // The owner's choice is shown; a change of week clears it.
        w.strip->setSelectedDay(QStringLiteral("2025-06-11"));
        QVERIFY(w.strip->cell(2)->state().isSelected);
        // Setting the day from outside also emits selectedDayChanged, making the fourth change.
        QCOMPARE(changes.size(), 4);
        // Moving to another week clears the selection and emits an empty string.
        w.tracking().goToPreviousWeek();
        QCOMPARE(w.strip->selectedDay(), QString());
        QCOMPARE(changes.last()[0].toString(), QString());
        QVERIFY(!w.strip->cell(2)->state().isSelected);
    }

    void runningTimerCountsInTodaysCellOnly()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        // The timer started two hours before the fixed now, so 7200 seconds have elapsed.
        // Thursday's cell shows its stored 8100 seconds (2:15) plus 7200.
        test::await(w.tracking().startTimer(test::fixedNow().addSecs(-2 * 3600)));
        QVERIFY(w.tracking().running());
        QCOMPARE(w.tracking().elapsedSeconds(), 7200);
        QCOMPARE(w.strip->cell(3)->state().total, formatShortDuration(8100 + 7200));
        QCOMPARE(w.strip->cell(2)->state().total, QStringLiteral("1:05"));
        // Today's list group heading counts only stored entries, so it stays at 2h 15m while the
        // timer runs.
        QCOMPARE(w.headings().first(), QStringLiteral("TODAY 2h 15m"));

        // The cell follows the elapsed time.
        w.clock.advanceMs(15 * 60 * 1000);
        // After 15 more minutes the cell shows 8100 + 7200 + 900 = 16200 seconds, while the
        // heading stays unchanged.
        QTRY_COMPARE(w.strip->cell(3)->state().total, formatShortDuration(8100 + 7200 + 900));
        QCOMPARE(w.headings().first(), QStringLiteral("TODAY 2h 15m"));

        // A tick repaints today's cell and lays nothing out again.
        const test::LayoutRequestCounter requests(w.strip);
        const qint64 before = w.tracking().elapsedSeconds();
        w.clock.advanceMs(60 * 1000);
        QTRY_VERIFY(w.tracking().elapsedSeconds() > before);
        QTRY_COMPARE(w.strip->cell(3)->state().total, formatShortDuration(8100 + 7200 + 900 + 60));
        // Flushes any posted layout request so the count below includes it.
        QCoreApplication::processEvents();
        QCOMPARE(requests.seen(), 0);
    }
};

QTEST_MAIN(TestWeekStrip)
#include "TestWeekStrip.moc"
