// The delete confirmation against the stand-in service: its text, the spinner while the deletion
// runs, success, a refused deletion that leaves it open, Escape, and screenshots.

#include "TestEntriesListFixture.h"

#include "tests/support/AppliedTheme.h"
#include "tests/support/PictureChecks.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/widgets/DeleteEntryDialog.h"

#include <QLabel>
#include <QPushButton>

using namespace dorvik;

namespace {

// The service route that deletions go to; the tests count it, and they hold it to keep a deletion
// in flight while they look at the dialog.
const QString deleteRoute = QStringLiteral("TimeEntries/Delete");

// Builds a view with only the notes, duration in seconds and project name set, so that describe()
// can be checked without a service or a dialog.
TimeEntryView view(std::optional<QString> notes, std::optional<qint64> seconds, std::optional<QString> project)
{
    TimeEntryView v;
    v.timeEntry = TimeEntry {};
    v.timeEntry->notes = notes;
    v.timeEntry->duration = seconds;
    v.projectName = project;
    return v;
}

// Returns the first entry whose notes match exactly; qFatal stops the whole test run if none
// matches. Callers copy the result in the same expression, so the reference never outlives a
// temporary list.
const TimeEntryView& entryWithNotes(const QList<TimeEntryView>& list, const QString& notes)
{
    for (const TimeEntryView& e : list) {
        if (e.timeEntry->notes == notes)
            return e;
    }
    qFatal("no such entry");
}

} // namespace

class TestDeleteEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Worked durations: 3900 s is 1 h plus 300 s, shown as "1h 05m"; 2700 s has no whole hour and
    // shows as "45m". The notes are trimmed, and blank or missing notes read "No description". A
    // missing duration reads "0m", and an empty project name leaves out the "on …" part just as a
    // missing one does.
    void text_data()
    {
        QTest::addColumn<TimeEntryView>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("project") << view(QStringLiteral("  Write report "), 3900, QStringLiteral("Website"))
                                 << QStringLiteral("Write report — 1h 05m on Website. This can't be undone.");
        QTest::newRow("no project, blank description") << view(QStringLiteral("   "), 2700, std::nullopt)
                                                       << QStringLiteral("No description — 45m. This can't be undone.");
        QTest::newRow("nothing known") << view(std::nullopt, std::nullopt, QString())
                                       << QStringLiteral("No description — 0m. This can't be undone.");
    }

    // Calls the static describe() directly, so the texts are checked without showing a dialog.
    void text()
    {
        QFETCH(TimeEntryView, entry);
        QFETCH(QString, expected);
        QCOMPARE(DeleteEntryDialog::describe(entry), expected);
    }

    void deleteWithSpinnerThenClose()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        const TimeEntryView entry = entryWithNotes(w.tracking().entries(), QStringLiteral("Write report"));
        const qint64 id = *entry.timeEntry->id;
        DeleteEntryDialog dialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Delete this entry?"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
            QStringLiteral("Write report — 1h 30m on Website Redesign. This can't be undone."));

        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("delete"));
        auto* spinner = dialog.findChild<Spinner*>(QStringLiteral("deleteSpinner"));
        // Holding the next delete request keeps the busy state on screen until release() below.
        w.stack->recorder.holdNext(deleteRoute);
        QTest::mouseClick(remove, Qt::LeftButton);
        // Waits until the request has reached the recorder; the button and spinner are checked
        // only after the deletion has really started.
        QTRY_COMPARE(w.stack->recorder.heldCount(), 1);
        QVERIFY(!remove->isEnabled());
        QVERIFY(spinner->isVisible());
        QCOMPARE(remove->accessibleDescription(), QStringLiteral("Unavailable while the entry is being deleted"));
        // The count staying at 1 proves that the disabled button sends no second deletion.
        QTest::mouseClick(remove, Qt::LeftButton); // disabled: nothing more is sent
        QCOMPARE(w.stack->recorder.count(deleteRoute), 1);

        // Lets the held answer through; only then may the dialog close as Accepted and report
        // success.
        w.stack->recorder.release();
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(w.tracker->recorder.seen(), QStringList { QStringLiteral("success: Entry deleted") });
        // The entry must be gone both from the tracking context (by id) and from the list's rows
        // (by text).
        QCOMPARE(entries::indexOfId(w.tracking().entries(), id), -1);
        QCOMPARE(w.rowOf(QStringLiteral("Write report")), -1);
    }

    void refusedDeletionKeepsTheDialogOpen()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        // The service refuses to delete a billed entry; the list never offers it, the dialog must cope.
        const TimeEntryView entry = entryWithNotes(w.tracking().entries(), QStringLiteral("Billed work"));
        DeleteEntryDialog dialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("delete"));
        // Nothing is held here, so the refusal arrives as soon as the service answers; waiting for
        // the first toast is enough.
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_VERIFY(!w.tracker->recorder.seen().isEmpty());
        // An exact comparison also proves that no success toast came with the error.
        QCOMPARE(w.tracker->recorder.seen(),
            QStringList { QStringLiteral("error: This time entry has been billed and can't be changed.") });
        QVERIFY(dialog.isVisible());
        QVERIFY(remove->isEnabled());
        // After the refusal the busy state is undone: the button is enabled again and the spinner
        // is hidden.
        QVERIFY(!dialog.findChild<Spinner*>(QStringLiteral("deleteSpinner"))->isVisible());
        QVERIFY(w.rowOf(QStringLiteral("Billed work")) >= 0);
    }

    // The outcome belongs to the deletion, not to the dialog: closed (and gone) while the answer is
    // on its way, the toast still comes.
    void closingWhileDeletingStillReports_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("toast");
        QTest::newRow("deleted, Escape") << QStringLiteral("Write report") << true
                                         << QStringLiteral("success: Entry deleted");
        QTest::newRow("deleted, Cancel") << QStringLiteral("Write report") << false
                                         << QStringLiteral("success: Entry deleted");
        QTest::newRow("refused, Escape") << QStringLiteral(
            "Billed work") << true << QStringLiteral("error: This time entry has been billed and can't be changed.");
    }

    void closingWhileDeletingStillReports()
    {
        QFETCH(QString, notes);
        QFETCH(bool, escape);
        QFETCH(QString, toast);
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        const TimeEntryView entry = entryWithNotes(w.tracking().entries(), notes);
        // Heap-allocated with WA_DeleteOnClose so that closing destroys it; the QPointer turns
        // null once it is gone.
        auto* dialog = new DeleteEntryDialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<DeleteEntryDialog> alive(dialog);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Holding the delete request means the dialog is closed while the deletion is still
        // waiting for its answer.
        w.stack->recorder.holdNext(deleteRoute);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
        QTRY_COMPARE(w.stack->recorder.heldCount(), 1);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        // Waits until the dialog object is destroyed, not merely hidden, before letting the answer
        // through.
        QTRY_VERIFY(alive.isNull());

        w.stack->recorder.release();
        QTRY_COMPARE(w.tracker->recorder.seen(), QStringList { toast });
        // The row is gone exactly when the toast reports success; a refused deletion leaves it in
        // the list.
        QCOMPARE(w.rowOf(notes) < 0, toast.startsWith(QLatin1StringView("success")));
    }

    void escapeAndCancelDeleteNothing()
    {
        test::EntriesWorld w;
        QVERIFY(w.ready());
        w.addWeek();
        w.show();
        const TimeEntryView entry = entryWithNotes(w.tracking().entries(), QStringLiteral("Write report"));
        // A new dialog for each way of closing; Escape and Cancel are both expected to reject at
        // once, with no wait.
        for (const bool escape : { true, false }) {
            DeleteEntryDialog dialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        // Enter lands on Cancel, the focused safe choice.
        DeleteEntryDialog dialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Cancel holds the focus on open, so Return triggers it and not Delete.
        QCOMPARE(dialog.focusWidget(), dialog.findChild<QPushButton*>(QStringLiteral("cancel")));
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // No delete request and no toast after all three closings.
        QCOMPARE(w.stack->recorder.count(deleteRoute), 0);
        QVERIFY(w.tracker->recorder.seen().isEmpty());
    }

    void screenshots()
    {
        // A new world for each theme, so the light pictures leave no state behind for the dark
        // ones.
        for (const bool dark : { false, true }) {
            const test::Theme theme(dark);
            test::EntriesWorld w;
            QVERIFY(w.ready());
            w.addWeek();
            w.show();
            const TimeEntryView entry = entryWithNotes(w.tracking().entries(), QStringLiteral("Write report"));
            DeleteEntryDialog dialog(w.tracking(), w.tracker->toasts, entry, w.window.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // A short pause lets the dialog finish painting before the picture is taken.
            QTest::qWait(80);
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            // shootAndCheck returns a description of any problems it finds, and an empty string
            // when there are none.
            const QString idle = test::shootAndCheck(&dialog, QStringLiteral("delete-entry") + suffix, dark);
            QVERIFY2(idle.isEmpty(), qPrintable(idle));
            w.stack->recorder.holdNext(deleteRoute);
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
            QTRY_COMPARE(w.stack->recorder.heldCount(), 1);
            // Waits a little longer so the spinner and the disabled button are painted in the busy
            // picture.
            QTest::qWait(120);
            const QString busy = test::shootAndCheck(&dialog, QStringLiteral("delete-entry-busy") + suffix, dark);
            QVERIFY2(busy.isEmpty(), qPrintable(busy));
            // Releases the held deletion and waits for the dialog to close before the world is
            // torn down.
            w.stack->recorder.release();
            QTRY_VERIFY(!dialog.isVisible());
        }
    }
};

QTEST_MAIN(TestDeleteEntry)
#include "TestDeleteEntry.moc"
