// The entries list against the stand-in service: grouping and row texts, what a click, a hover action
// and a key do on editable and locked rows, the day filter with its empty states, the placeholder
// while a past week loads, duration-only rows, the pinned heading, and screenshots.

#include "TestEntriesListFixture.h"

#include "tests/support/AppliedTheme.h"
#include "tests/support/PictureChecks.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/widgets/DeleteEntryDialog.h"

#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>

using namespace dorvik;
using Hit = EntryRowDelegate::Hit;

namespace {

// Signal arguments carry a TimeEntryView in a QVariant; an entry without notes gives an empty
// string.
QString notesOf(const QVariant& signalArgument)
{
    return signalArgument.value<TimeEntryView>().timeEntry->notes.value_or(QString());
}

} // namespace

class TestEntriesList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupsAndRowTexts()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        // The list view being the current page means neither the empty state nor the placeholder
        // is shown.
        QCOMPARE(w.page(), w.view());
        // One heading for each day that has entries, newest first, each with the day's total: four
        // groups for the seeded week.
        QCOMPARE(w.headings(),
            (QStringList { QStringLiteral("TODAY 2h 15m"), QStringLiteral("YESTERDAY 1h 05m"),
                QStringLiteral("TUESDAY, JUN 10 1h 00m"), QStringLiteral("MONDAY, JUN 9 30m") }));

        const EntryListModel::Row& report = w.model().row(w.rowOf(QStringLiteral("Write report")));
        QCOMPARE(report.projectLine, QStringLiteral("Website Redesign · Design"));
        QCOMPARE(report.duration, QStringLiteral("1h 30m"));
        QCOMPARE(report.times, QStringLiteral("9:05am – 10:35am"));
        QCOMPARE(report.chips.size(), 2);
        QCOMPARE(report.chips[0].name, QStringLiteral("urgent"));
        // The chip background is the chip colour with an alpha of 0x1f (31 of 255); for #e74c3c
        // this gives #1fe74c3c.
        QCOMPARE(
            EntryListModel::chipBackground(report.chips[0].color).name(QColor::HexArgb), QStringLiteral("#1fe74c3c"));
        QVERIFY(report.editable);

        // No description and no project; a project without a colour of its own gets the muted dot.
        const int bare = w.rowOf(QString());
        // The row without notes matches an empty text in rowOf, yet it displays "No description".
        QCOMPARE(w.model().index(bare).data().toString(), QStringLiteral("No description"));
        QCOMPARE(w.model().row(bare).projectLine, QStringLiteral("No project"));
        QVERIFY(!w.model().row(w.rowOf(QStringLiteral("Billed work"))).dot.isValid());
        QVERIFY(w.model().row(w.rowOf(QStringLiteral("Closed period"))).dot.isValid());

        // The long description is cut with an ellipsis, and its tooltip wraps it at 280 px.
        const int longRow = w.rowOf(test::longDescription);
        // Elision is decided in the row's layout, which the tooltip check below depends on.
        QVERIFY(w.model().row(longRow).layout.descriptionElided);
        const QString tip
            = w.view()->rowDelegate()->toolTipAt(w.rectOf(longRow), longRow, w.pointOf(longRow, Hit::Description));
        QVERIFY2(tip.contains(QStringLiteral("width=\"240\"")), qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("every place where new users get stuck")));
        // The row without a description gets no tooltip over its description part.
        QCOMPARE(
            w.view()->rowDelegate()->toolTipAt(w.rectOf(bare), bare, w.pointOf(bare, Hit::Description)), QString());
    }

    void editableRowActions()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        QSignalSpy edits(w.list, &EntriesList::editRequested);
        QSignalSpy deletes(w.list, &EntriesList::deleteRequested);
        const int row = w.rowOf(QStringLiteral("Write report"));
        QWidget* viewport = w.view()->viewport();

        // A click on the middle of an editable row asks for the editor exactly once.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.rectOf(row).center());
        QCOMPARE(edits.size(), 1);
        QCOMPARE(notesOf(edits[0][0]), QStringLiteral("Write report"));

        // The actions replace the duration under the pointer and never open the editor.
        QTest::mouseMove(viewport, w.rectOf(row).center());
        // The hover actions are drawn only for the hovered row, so the test waits for the delegate
        // to see the pointer.
        QTRY_COMPARE(w.view()->rowDelegate()->hoveredRow(), row);
        QCOMPARE(w.view()->rowDelegate()->toolTipAt(w.rectOf(row), row, w.pointOf(row, Hit::Delete)),
            QStringLiteral("Delete entry"));
        QCOMPARE(w.view()->rowDelegate()->toolTipAt(w.rectOf(row), row, w.pointOf(row, Hit::Continue)),
            QStringLiteral("Continue this entry"));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.pointOf(row, Hit::Delete));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(notesOf(deletes[0][0]), QStringLiteral("Write report"));
        // The edit count staying at 1 shows that the delete click did not also open the editor.
        QCOMPARE(edits.size(), 1);

        // Keyboard: arrows move between rows and skip the headings; Enter edits, Delete deletes, both
        // only on editable rows.
        w.view()->setFocus();
        QTRY_VERIFY(w.view()->hasFocus());
        // The earlier click made this row current, so keyboard navigation starts from "Write
        // report".
        QCOMPARE(w.view()->currentIndex().row(), row);
        QTest::keyClick(w.view(), Qt::Key_Up); // "Billed work", locked
        QCOMPARE(w.view()->currentIndex().row(), w.rowOf(QStringLiteral("Billed work")));
        // Return and Delete on the locked row must not change either signal count.
        QTest::keyClick(w.view(), Qt::Key_Return);
        QTest::keyClick(w.view(), Qt::Key_Delete);
        QCOMPARE(edits.size(), 1);
        QCOMPARE(deletes.size(), 1);
        QTest::keyClick(w.view(), Qt::Key_Up); // nothing above the first row but its heading
        QCOMPARE(w.view()->currentIndex().row(), w.rowOf(QStringLiteral("Billed work")));
        // The first Down goes back to "Write report", the second skips the heading and lands on
        // the long description.
        QTest::keyClick(w.view(), Qt::Key_Down);
        QTest::keyClick(w.view(), Qt::Key_Down); // past the "YESTERDAY" heading
        QCOMPARE(w.view()->currentIndex().row(), w.rowOf(test::longDescription));
        QTest::keyClick(w.view(), Qt::Key_Return);
        QTest::keyClick(w.view(), Qt::Key_Delete);
        // Each key produced exactly one more signal, and both carry the long description's entry.
        QCOMPARE(edits.size(), 2);
        QCOMPARE(deletes.size(), 2);
        QCOMPARE(notesOf(edits[1][0]), test::longDescription);
        QCOMPARE(notesOf(deletes[1][0]), test::longDescription);
    }

    // A reload keeps the keyboard's place: the same entry when others change, the one that takes its
    // place when it is deleted.
    void currentEntryKeptAcrossReloads()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        w.view()->setFocus();
        QTRY_VERIFY(w.view()->hasFocus());
        // The current row's description, or "(none)" when the view has no current index.
        const auto current = [&] {
            const QModelIndex index = w.view()->currentIndex();
            return index.isValid() ? w.model().row(index.row()).description : QStringLiteral("(none)");
        };
        // At most six Down presses, stopping as soon as the long description is current.
        for (int i = 0; i < 6 && current() != test::longDescription; ++i)
            QTest::keyClick(w.view(), Qt::Key_Down);
        QCOMPARE(current(), test::longDescription);

        ManualEntryInput later;
        // An entry added through the tracking context and not through the list, so the list only
        // sees it on reload.
        later.startedAt = test::weekDay(3, 13, 0);
        later.durationSeconds = 600;
        later.notes = QStringLiteral("Added elsewhere");
        test::await(w.tracking().addManualEntry(later));
        QTRY_VERIFY(w.rowOf(QStringLiteral("Added elsewhere")) >= 0);
        QCOMPARE(current(), test::longDescription);

        // Looks up the entry's id in the week's entries; it stays 0 if no entry matches.
        qint64 id = 0;
        for (const TimeEntryView& view : w.tracking().weekEntries()) {
            if (view.timeEntry->notes == test::longDescription)
                id = view.timeEntry->id.value_or(0);
        }
        test::await(w.tracking().deleteEntry(id));
        QTRY_VERIFY(w.rowOf(test::longDescription) < 0);
        QCOMPARE(current(), QString()); // the entry without description, next in the list
    }

    void billedEntryIsLockedButCanBeContinued()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        QSignalSpy edits(w.list, &EntriesList::editRequested);
        QSignalSpy deletes(w.list, &EntriesList::deleteRequested);
        const int row = w.rowOf(QStringLiteral("Billed work"));
        EntryRowDelegate* delegate = w.view()->rowDelegate();
        QVERIFY(!w.model().row(row).editable);
        // The lock icon is a hover target with its own tooltip.
        QCOMPARE(delegate->toolTipAt(w.rectOf(row), row, w.pointOf(row, Hit::Lock)),
            QStringLiteral("Locked — this entry can't be edited"));
        // A locked row has no delete part at all: its rectangle is empty.
        QVERIFY(delegate->partRect(w.rectOf(row), row, Hit::Delete).isEmpty());

        QWidget* viewport = w.view()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.rectOf(row).center());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.pointOf(row, Hit::Lock));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.pointOf(row, Hit::Description));
        // Clicks on the row's middle, on the lock and on the description all do nothing on a
        // locked row.
        QCOMPARE(edits.size(), 0);
        QCOMPARE(deletes.size(), 0);

        // Clearing the recorder makes the following count start from zero.
        w.stack->recorder.clear();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w.pointOf(row, Hit::Continue));
        // Continue works on a locked row: it starts a new running entry with the same notes.
        QTRY_VERIFY(w.tracking().running());
        QCOMPARE(w.stack->recorder.count(QStringLiteral("TimeEntries/CreateAndStartTimeEntry")), 1);
        QCOMPARE(w.tracking().running()->timeEntry->notes, QStringLiteral("Billed work"));
        QCOMPARE(edits.size(), 0);

        // A second continue while it runs is answered by the tracking context, not started.
        QTest::keyClick(w.view(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(w.tracker->recorder.seen().contains(QStringLiteral("info: A timer is already running")));
        QCOMPARE(w.stack->recorder.count(QStringLiteral("TimeEntries/CreateAndStartTimeEntry")), 1);
    }

    void selectingAnEmptyDayThenTheWholeWeek()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        // Cells are counted from Monday at 0, so cell 4 is Friday, 2025-06-13; "·" is its total
        // when nothing is tracked.
        WeekStripDayCell* friday = w.strip->cell(4);
        QCOMPARE(friday->state().total, QStringLiteral("·"));
        QTest::mouseClick(friday, Qt::LeftButton);
        QCOMPARE(w.list->selectedDay(), QStringLiteral("2025-06-13"));
        QCOMPARE(w.page()->objectName(), QStringLiteral("entriesEmpty"));
        QCOMPARE(w.emptyText(), QStringLiteral("Nothing tracked this day|Tap the day again to see the whole week."));

        // Clicking the selected day again clears the filter and brings back all four groups.
        QTest::mouseClick(friday, Qt::LeftButton);
        QCOMPARE(w.list->selectedDay(), QString());
        QCOMPARE(w.page(), w.view());
        QCOMPARE(w.model().groupCount(), 4);

        // A day with entries keeps only its group.
        QTest::mouseClick(w.strip->cell(1), Qt::LeftButton);
        // Cell 1 is Tuesday, Jun 10; only its heading remains.
        QCOMPARE(w.headings(), QStringList { QStringLiteral("TUESDAY, JUN 10 1h 00m") });
    }

    void pastWeekShowsThePlaceholderUntilItsAnswer()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        QTest::mouseClick(w.strip->cell(3), Qt::LeftButton);
        QCOMPARE(w.list->selectedDay(), QStringLiteral("2025-06-12"));

        // After clearing, the only list request recorded is the previous week's load.
        w.stack->recorder.clear();
        w.stack->recorder.holdNext(test::listRoute);
        QTest::mouseClick(w.strip->findChild<QWidget*>(QStringLiteral("previousWeek")), Qt::LeftButton);
        QTRY_COMPARE(w.stack->recorder.heldCount(), 1);
        QCOMPARE(w.page()->objectName(), QStringLiteral("entriesPlaceholder"));
        QCOMPARE(w.list->selectedDay(), QString()); // a change of week clears the day
        const QList<HttpRequest> loads = w.stack->recorder.requests(test::listRoute);
        QCOMPARE(loads.size(), 1);
        // The previous week is asked for from Monday Jun 2 00:00 up to Monday Jun 9 00:00, both in
        // the wire date format and percent-encoded.
        const QByteArray expected
            = "MaxTimeStartedAtFilter=" + wire::percentEncode(wire::dateTime(QDateTime(QDate(2025, 6, 9), QTime(0, 0))))
            + "&MinTimeStartedAtFilter="
            + wire::percentEncode(wire::dateTime(QDateTime(QDate(2025, 6, 2), QTime(0, 0))));
        QVERIFY2(loads[0].url.contains(expected), loads[0].url.constData());

        w.stack->recorder.release();
        // Once the held load is released, the empty week replaces the placeholder.
        QTRY_COMPARE(w.page()->objectName(), QStringLiteral("entriesEmpty"));
        QCOMPARE(
            w.emptyText(), QStringLiteral("No time tracked this week|Use the arrows above to browse other weeks."));
    }

    void durationOnlyRowsShowNoTimes()
    {
        // A different user, whose reference data makes the list show durations only.
        test::EntriesWorld w(QStringLiteral("duration@dorvik.test"));
        QVERIFY(w.ready());
        w.add({ QStringLiteral("Support calls"), test::weekDay(3, 9, 0), 1500, 6 });
        w.show();
        // The duration-only flag comes from the reference data, so the test waits for it before
        // reading the row.
        QTRY_VERIFY(w.refData->isDurationOnly());
        const EntryListModel::Row& row = w.model().row(w.rowOf(QStringLiteral("Support calls")));
        // 1500 s is 25 minutes with no whole hour, so it reads "25m", and the start and end times
        // are left empty.
        QCOMPARE(row.duration, QStringLiteral("25m"));
        QCOMPARE(row.times, QString());
    }

    void headingStaysOnTopWhileItsRowsScroll()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        // Twelve entries today and eight yesterday, four minutes apart, enough to scroll in a 360
        // px window.
        for (int i = 0; i < 12; ++i)
            w.add({ QStringLiteral("Today %1").arg(i), test::weekDay(3, 8, i * 4), 200 });
        for (int i = 0; i < 8; ++i)
            w.add({ QStringLiteral("Yesterday %1").arg(i), test::weekDay(2, 8, i * 4), 200 });
        w.show(360);
        QScrollBar* bar = w.view()->verticalScrollBar();
        // At the top the first heading is in its own place, so no heading is pinned.
        QCOMPARE(w.view()->stickyHeadingRow(), -1);
        // Scrolled past the first heading and three entries, the TODAY heading at row 0 is pinned.
        bar->setValue(EntryRowDelegate::headingHeight + 3 * EntryRowDelegate::entryHeight);
        QCOMPARE(w.view()->stickyHeadingRow(), 0);
        // Under the pinned heading a click reaches no row.
        QSignalSpy edits(w.list, &EntriesList::editRequested);
        // The point (100, 10) lies inside the pinned heading, so the row scrolled beneath it must
        // not receive the click.
        QTest::mouseClick(w.view()->viewport(), Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(edits.size(), 0);
        bar->setValue(bar->maximum());
        // At the bottom the pinned heading is the second group's, YESTERDAY.
        QCOMPARE(w.model().row(w.view()->stickyHeadingRow()).label, QStringLiteral("YESTERDAY"));
    }

    void screenshots()
    {
        for (const bool dark : { false, true }) {
            const test::Theme theme(dark);
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            // Waits briefly for painting, then saves the picture and fails with any problems it
            // reports.
            const auto shot = [&](QWidget* widget, const QString& name) {
                QTest::qWait(80);
                const QString problems = test::shootAndCheck(widget, name + suffix, dark);
                QVERIFY2(problems.isEmpty(), qPrintable(problems));
            };

            test::EntriesWorld w;
            QVERIFY(w.ready());
            w.addWeek();
            w.show(470);
            shot(w.window.get(), QStringLiteral("entries-week"));

            const int row = w.rowOf(QStringLiteral("Write report"));
            // Hovering over Continue shows the row's actions in the picture; moving to the strip
            // afterwards ends the hover.
            QTest::mouseMove(w.view()->viewport(), w.pointOf(row, Hit::Continue));
            QTRY_COMPARE(w.view()->rowDelegate()->hoveredRow(), row);
            shot(w.window.get(), QStringLiteral("entries-hover"));
            QTest::mouseMove(w.strip, QPoint(5, 5));

            // The long description's tooltip, wrapped.
            const int longRow = w.rowOf(test::longDescription);
            const QPoint at = w.pointOf(longRow, Hit::Description);
            // The tooltip event is sent straight to the viewport, so no real pointer rest is
            // needed.
            QHelpEvent help(QEvent::ToolTip, at, w.view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(w.view()->viewport(), &help);
            QWidget* tip = nullptr;
            // Looks for a visible top-level tooltip label; while a popup is active the result is
            // null and QTRY keeps waiting.
            QTRY_VERIFY((tip = QApplication::activePopupWidget() ? nullptr : [] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->inherits("QTipLabel") && top->isVisible())
                        return top;
                }
                return static_cast<QWidget*>(nullptr);
            }()));
            // The wrapped tooltip has to stay within 284 px.
            QVERIFY2(tip->width() <= 284, qPrintable(QString::number(tip->width())));
            // Tooltips are dark in both themes; their text reads all the same.
            const QPixmap tipShot = tip->grab();
            QVERIFY(tipShot.save(test::screenshotPath(QStringLiteral("entries-tooltip") + suffix)));
            // Checks the tooltip's own picture for text that cannot be read against its
            // background.
            const QStringList unreadableTip = test::unreadableTexts(tipShot, tip->mapToGlobal(QPoint(0, 0)), tip);
            QVERIFY2(unreadableTip.isEmpty(), qPrintable(unreadableTip.join(u' ')));
            QToolTip::hideText();

            // Cell 5 is an empty day; the second click restores the whole week for the pictures
            // that follow.
            QTest::mouseClick(w.strip->cell(5), Qt::LeftButton);
            shot(w.window.get(), QStringLiteral("entries-empty-day"));
            QTest::mouseClick(w.strip->cell(5), Qt::LeftButton);

            // Holding the previous week's load keeps the placeholder on screen for its picture;
            // releasing it leads to the empty week.
            w.stack->recorder.holdNext(test::listRoute);
            w.tracking().goToPreviousWeek();
            QTRY_COMPARE(w.stack->recorder.heldCount(), 1);
            shot(w.window.get(), QStringLiteral("entries-placeholder"));
            w.stack->recorder.release();
            QTRY_COMPARE(w.page()->objectName(), QStringLiteral("entriesEmpty"));
            shot(w.window.get(), QStringLiteral("entries-empty-week"));
        }
    }
};

QTEST_MAIN(TestEntriesList)
#include "TestEntriesList.moc"
