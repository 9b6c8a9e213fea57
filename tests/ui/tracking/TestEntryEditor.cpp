// The entry editor on real entries of the stand-in service: initial values, an end-only change that
// changes the saved duration, the billable note, the input checks, required fields, a failed save
// that keeps the dialog, Escape and Tab, and screenshots.

#include "TestComposerFixture.h"
#include "tests/support/PictureChecks.h"

#include "ui/service/WireFormat.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/widgets/ComposerDescriptionBox.h"
#include "ui/tracking/widgets/EntryEditorDialog.h"
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"

#include <QDateEdit>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace dorvik;

namespace {

// The edit route that user.count() and user.lastBody() are queried with, to see whether a save
// reached the service.
const QString editRoute = QStringLiteral("TimeEntries/CreateOrEdit");

TimeEntryView recentEntry(test::SignedInUser& user, qint64 id)
{
    const QList<TimeEntryView>& list = user.tracking().entries();
    // A missing id gives a default-constructed view, so the dialog would open on an empty entry
    // rather than fail here.
    const qsizetype i = entries::indexOfId(list, id);
    return i < 0 ? TimeEntryView {} : list[i];
}

struct EditorScreen {
    EditorScreen(test::SignedInUser& user, qint64 entryId)
    {
        window.widget.resize(400, 600);
        // Parented to the test window's widget, so it is deleted with the window unless a test
        // deletes it first.
        dialog = new EntryEditorDialog(
            user.tracking(), *user.refs, user.toasts(), recentEntry(user, entryId), &window.widget);
    }
    template <class T = QWidget> T* child(const char* name) const
    {
        // Looks a child up by objectName. Returns null when there is none of type T with that
        // name.
        return dialog->findChild<T*>(QLatin1StringView(name));
    }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(name); }
    bool open()
    {
        // The parent window is shown first. QDialog::open() then shows the dialog window-modal and
        // returns at once, so the exposure wait is needed.
        if (!window.show())
            return false;
        dialog->open();
        return QTest::qWaitForWindowExposed(dialog);
    }

    test::Window window;
    EntryEditorDialog* dialog;
};

void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    // Selecting everything first makes the typed text replace the old value instead of being added
    // to it.
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

class TestEntryEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endOnlyChangeSavesTheNewDuration()
    {
        test::SignedInUser user;
        QTRY_VERIFY(user.ready());
        EditorScreen s(user, 1);
        QVERIFY(s.open());
        // Entry 1 is expected to be stored yesterday by the real date, not by a manual clock.
        const QDate yesterday = QDate::currentDate().addDays(-1);
        QCOMPARE(s.dialog->windowTitle(), QStringLiteral("Edit entry"));
        QCOMPARE(
            s.child<ComposerDescriptionBox>("editorDescription")->toPlainText(), QStringLiteral("Homepage wireframes"));
        QCOMPARE(s.child<QDateEdit>("editorDate")->date(), yesterday);
        QCOMPARE(s.field("editorStart")->text(), QStringLiteral("9:00am"));
        QCOMPARE(s.field("editorEnd")->text(), QStringLiteral("10:30am"));
        QCOMPARE(s.field("editorDuration")->text(), QStringLiteral("1:30"));
        QCOMPARE(
            s.child<ProjectTaskPicker>("editorProjectPicker")->trigger()->shown()->taskName, QStringLiteral("Design"));
        QCOMPARE(s.child<TagPicker>("editorTagPicker")->chosen(), (QList<qint64> { 1, 3 }));

        // The billable note keeps the stored duration while the fields change.
        const QString note = QStringLiteral("Billable (1h 30m at the project/task rate) — determined automatically.");
        QCOMPARE(s.child<QLabel>("editorBillableNote")->text(), note);
        // Only the end changes: from 9:00am to 11:15, the duration becomes 2:15. The start keeps
        // its text, and the note still shows the stored 1h 30m.
        typeInto(s.field("editorEnd"), QStringLiteral("11:15"));
        QCOMPARE(s.field("editorDuration")->text(), QStringLiteral("2:15"));
        QCOMPARE(s.field("editorStart")->text(), QStringLiteral("9:00am"));
        QCOMPARE(s.child<QLabel>("editorBillableNote")->text(), note);

        // The spy is made before the click so that the finished signal cannot be missed.
        QSignalSpy finished(s.dialog, &QDialog::finished);
        QTest::mouseClick(s.child<QPushButton>("editorSave"), Qt::LeftButton);
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(user.toastsSeen().last(), QStringLiteral("success: Entry updated"));
        const QJsonObject body = user.lastBody(editRoute);
        QCOMPARE(body.value(QLatin1StringView("id")), QJsonValue(1));
        // 2h 15m is 2 × 3600 + 15 × 60 = 8100 seconds, sent with the unchanged start of 9:00
        // yesterday.
        QCOMPARE(body.value(QLatin1StringView("duration")), QJsonValue(8100));
        QCOMPARE(wire::readDateTime(body.value(QLatin1StringView("timerStartedAt"))),
            std::optional<QDateTime>(QDateTime(yesterday, QTime(9, 0))));
        QCOMPARE(body.value(QLatin1StringView("billable")), QJsonValue(true));
        QCOMPARE(body.value(QLatin1StringView("tagIds")), QJsonValue(QJsonArray { 1, 3 }));
        QCOMPARE(body.value(QLatin1StringView("taskId")), QJsonValue(1));
    }

    void checksAndFailure()
    {
        test::SignedInUser user;
        QTRY_VERIFY(user.ready());
        EditorScreen s(user, 2);
        QVERIFY(s.open());
        // Entry 2 is expected to have no billable note at all.
        QVERIFY(!s.child("editorBillableNote"));
        struct Case {
            const char* start;
            const char* duration;
            const char* toast;
        };
        const Case cases[] = {
            { "11:00", "", "Enter a duration like 1:30, 1.5 or 90m" },
            { "11:00", "0m", "Enter a duration like 1:30, 1.5 or 90m" },
            { "11", "1h 90", "Enter a duration like 1:30, 1.5 or 90m" },
            { "half past", "1:00", "Enter a start time like 9:00 or 2:30pm" },
        };
        for (const Case& c : cases) {
            typeInto(s.field("editorStart"), QString::fromLatin1(c.start));
            // typeInto only selects and types. For the row with an empty duration, this clear is
            // what actually empties the field.
            s.field("editorDuration")->clear();
            typeInto(s.field("editorDuration"), QString::fromLatin1(c.duration));
            // Each bad row must be refused locally: an error toast, the dialog still open, and no
            // request, as the zero count below shows.
            QTest::mouseClick(s.child<QPushButton>("editorSave"), Qt::LeftButton);
            QCOMPARE(user.toastsSeen().last(), QStringLiteral("error: ") + QString::fromLatin1(c.toast));
            QVERIFY(s.dialog->isVisible());
        }
        QCOMPARE(user.count(editRoute), 0);

        // The service is gone: an error toast, and the dialog stays open with the edits.
        typeInto(s.field("editorStart"), QStringLiteral("2pm"));
        typeInto(s.field("editorDuration"), QStringLiteral("45m"));
        // Stopping the server makes the save fail in transit rather than in the input checks.
        user.server.stop();
        QTest::mouseClick(s.child<QPushButton>("editorSave"), Qt::LeftButton);
        // isSaving turning false marks the end of the failed request. Only then are the toast, the
        // kept text and the re-enabled Save button checked.
        QTRY_VERIFY(!s.dialog->isSaving());
        QVERIFY(user.toastsSeen().last().startsWith(QStringLiteral("error: ")));
        QVERIFY(s.dialog->isVisible());
        QCOMPARE(s.field("editorDuration")->text(), QStringLiteral("45m"));
        QVERIFY(s.child<QPushButton>("editorSave")->isEnabled());
    }

    // Closed while the save is on its way, the dialog is gone; the save's outcome is still reported.
    void closingWhileSavingStillReports_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("saved") << false;
        QTest::newRow("failed") << true;
    }

    // Both rows close the dialog while the save is in flight. When it succeeds, the recorder holds
    // the answer. When it fails, the server never answers, and the two-second request limit ends
    // the save.
    void closingWhileSavingStillReports()
    {
        QFETCH(bool, fails);
        // A failure: the service never answers the save, and the request gives up after two seconds.
        const QStringList hang { QStringLiteral("--hang-route"), QStringLiteral("/api/services/app/") + editRoute };
        test::SignedInUser user(
            QStringLiteral("ada@dorvik.test"), fails ? hang : QStringList(), std::chrono::seconds(2));
        QTRY_VERIFY(user.ready());
        EditorScreen s(user, 2);
        // With delete-on-close, Escape destroys the dialog. The QPointer turning null shows that
        // it is gone.
        s.dialog->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<EntryEditorDialog> alive(s.dialog);
        QVERIFY(s.open());
        typeInto(s.field("editorDuration"), QStringLiteral("45m"));
        if (!fails)
            user.stack->recorder.holdNext(editRoute);
        QTest::mouseClick(s.child<QPushButton>("editorSave"), Qt::LeftButton);
        // The request must reach the recorder before Escape. In the success row, heldCount of 1
        // confirms that its answer is parked.
        QTRY_COMPARE(user.count(editRoute), 1);
        if (!fails)
            QTRY_COMPARE(user.stack->recorder.heldCount(), 1);
        QTest::keyClick(s.dialog, Qt::Key_Escape);
        QTRY_VERIFY(alive.isNull());
        // No toast may appear before the answer. After release(), exactly one arrives, from the
        // held answer or from the two-second timeout.
        QVERIFY(user.toastsSeen().isEmpty());
        user.stack->recorder.release();
        QTRY_COMPARE_WITH_TIMEOUT(user.toastsSeen().size(), 1, 10'000);
        if (fails)
            QVERIFY2(
                user.toastsSeen().last().startsWith(QStringLiteral("error: ")), qPrintable(user.toastsSeen().last()));
        else
            QCOMPARE(user.toastsSeen().last(), QStringLiteral("success: Entry updated"));
    }

    void requiredFieldsEscapeAndTab()
    {
        // The strict user's entry 6 is expected to satisfy the required fields at first, so no
        // messages show and Save is enabled.
        test::SignedInUser user(QStringLiteral("strict@dorvik.test"));
        QTRY_VERIFY(user.ready());
        EditorScreen s(user, 6);
        QVERIFY(s.open());
        QLabel* messages = s.child<QLabel>("editorMessages");
        QPushButton* save = s.child<QPushButton>("editorSave");
        QVERIFY(!messages->isVisible());
        QVERIFY(save->isEnabled());

        QTest::mouseClick(s.child<ProjectTaskPicker>("editorProjectPicker")->trigger()->clearButton(), Qt::LeftButton);
        // A description of only spaces counts as empty. Together with the cleared project, this
        // gives three messages joined by " · ".
        s.child<ComposerDescriptionBox>("editorDescription")->setPlainText(QStringLiteral("   "));
        QVERIFY(messages->isVisible());
        QCOMPARE(messages->text(), QStringLiteral("Project is required · Task is required · Description is required"));
        QVERIFY(!save->isEnabled());
        // Disabled, Save tells readers why.
        QCOMPARE(save->accessibleDescription(), messages->text());

        // Tab reaches every control.
        QSet<QString> reached;
        s.child("editorDescription")->setFocus(Qt::TabFocusReason);
        // Fourteen Tab presses, starting from the description. Every widget that takes focus is
        // recorded by objectName, and eight of them must appear.
        for (int i = 0; i < 14; ++i) {
            reached.insert(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (const char* name : { "editorDescription", "projectPickerTrigger", "tagPickerTrigger", "editorDate",
                 "editorStart", "editorEnd", "editorDuration", "editorCancel" })
            QVERIFY2(reached.contains(QLatin1StringView(name)), name);

        QSignalSpy finished(s.dialog, &QDialog::finished);
        // Escape from a line edit closes the dialog synchronously, since the spy is checked
        // without waiting. The result is Rejected, and nothing is sent.
        QTest::keyClick(s.field("editorStart"), Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QCOMPARE(user.count(editRoute), 0);
    }

    void screenshots()
    {
        // Each theme gets its own user and dialog, so the light shot does not affect the dark one.
        for (const bool dark : { false, true }) {
            test::Theme theme(dark);
            test::SignedInUser user;
            QTRY_VERIFY(user.ready());
            EditorScreen s(user, 1);
            QVERIFY(s.open());
            // Processes events for 150 ms so pending layout and paint work runs before the
            // capture.
            QTest::qWait(150);
            const QString problems = test::shootAndCheck(s.dialog,
                QStringLiteral("entry-editor") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")), dark);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }
};

QTEST_MAIN(TestEntryEditor)
#include "TestEntryEditor.moc"
