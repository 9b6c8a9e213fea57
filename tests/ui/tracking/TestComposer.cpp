// The composer on the real providers against the stand-in service: the debounced save of a project
// choice, the start-time editor and pending start, the manual form with its checks and reset,
// duration-only mode, required fields on stop, keyboard reach, and screenshots of its states.

#include "TestComposerFixture.h"
#include "tests/support/LayoutRequests.h"
#include "tests/support/PictureChecks.h"

#include "ui/service/WireFormat.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/widgets/Composer.h"
#include "ui/tracking/widgets/ComposerDescriptionBox.h"
#include "ui/tracking/widgets/DateField.h"
#include "ui/tracking/widgets/ElapsedDisplay.h"
#include "ui/tracking/widgets/ManualEntryForm.h"
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"
#include "ui/tracking/widgets/TimerRow.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QHelpEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>

using namespace dorvik;
using Kind = ProjectTaskPickerModel::Kind;
using Section = ProjectTaskPickerModel::Section;

namespace {

// Routes whose calls the fixture counts and whose bodies it keeps; both edits of an entry and
// manual adds are posted to the edit route.
const QString startRoute = QStringLiteral("TimeEntries/CreateAndStartTimeEntry");
const QString editRoute = QStringLiteral("TimeEntries/CreateOrEdit");
const QString stopRoute = QStringLiteral("TimeEntries/StopTimeEntry");

// Puts a Composer built on the user's tracking, refs and toasts, with the system clock, into a
// test window, and finds the composer's children by object name.
struct ComposerScreen {
    explicit ComposerScreen(test::SignedInUser& user)
        : composer(new Composer(user.tracking(), *user.refs, user.toasts(), Clock::system()))
    {
        window.add(composer);
    }
    // A miss logs the name before returning null, so the child a later step trips over is named in
    // the output.
    template <class T = QWidget> T* child(const char* name) const
    {
        T* found = composer->findChild<T*>(QLatin1StringView(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    ElapsedDisplay* elapsed() const { return child<ElapsedDisplay>("elapsedButton"); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(name); }
    ProjectTaskPickerPanel* projectPanel() const { return composer->projectPicker()->panel(); }

    test::Window window;
    Composer* composer;
};

// An absent or unreadable timerStartedAt gives an invalid QDateTime, which compares unequal to any
// valid expected time.
QDateTime startOf(const QJsonObject& body)
{
    return wire::readDateTime(body.value(QLatin1StringView("timerStartedAt"))).value_or(QDateTime());
}

// Replaces the whole text as a user would: focus, select all, then type over the selection; an
// empty text is one Backspace that deletes the selection.
void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

} // namespace

class TestComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Covers the running timer: the clock display, a favourite that sets project and task in one
    // pick, the delayed single save per choice, and the description following the draft.
    void projectChoiceWhileRunningSavesOnceAfterTheDelay()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());

        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QTRY_VERIFY(user.tracking().running());
        QTRY_COMPARE(s.button("startStopButton")->text(), QStringLiteral(" Stop"));
        // The mode tabs are hidden while a timer runs.
        QVERIFY(!s.child("composerTabs")->isVisible());
        // The display follows the tick, whole, and a tick asks for no new layout of the row.
        QTRY_VERIFY_WITH_TIMEOUT(s.elapsed()->clockText() != QStringLiteral("0:00:00"), 5000);
        {
            // The counter is made before waiting for the next tick, so the layout requests that
            // tick causes on the timer row are the ones counted.
            const test::LayoutRequestCounter requests(s.composer->timerRow());
            const QString shown = s.elapsed()->clockText();
            QTRY_VERIFY_WITH_TIMEOUT(s.elapsed()->clockText() != shown, 3000);
            // Delivers posted events, layout requests among them, before the count is read.
            QCoreApplication::processEvents();
            QCOMPARE(requests.seen(), 0);
            QPushButton* elapsed = s.button("elapsedButton");
            // The button is at least as wide as the text 0:00:00, so later ticks fit without a new
            // layout.
            QVERIFY(elapsed->width() >= elapsed->fontMetrics().horizontalAdvance(QStringLiteral("0:00:00")));
        }

        // The task favourite chooses project and task in one pick.
        QTest::mouseClick(s.composer->projectPicker()->trigger(), Qt::LeftButton);
        QTRY_VERIFY(s.projectPanel()->isVisible());
        const int favourite
            = test::rowOf(s.projectPanel(), Kind::Favorite, QStringLiteral("Website Redesign · Development"));
        // A negative row means no favourite with that label is in the panel.
        QVERIFY(favourite >= 0);
        test::clickRow(s.projectPanel(), favourite);
        QVERIFY(!s.projectPanel()->isVisible());
        QCOMPARE(user.tracking().draft().projectId, std::optional<qint64>(1));
        QCOMPARE(user.tracking().draft().taskId, std::optional<qint64>(2));
        // The choice is saved after a delay, not at once; the following QTRY waits for that one
        // save.
        QCOMPARE(user.count(editRoute), 0);
        QTRY_COMPARE(user.count(editRoute), 1);
        QCOMPARE(user.lastBody(editRoute).value(QLatin1StringView("projectId")), QJsonValue(1));
        QCOMPARE(user.lastBody(editRoute).value(QLatin1StringView("taskId")), QJsonValue(2));
        QCOMPARE(s.composer->projectPicker()->trigger()->shown()->taskName, QStringLiteral("Development"));

        // Another project alone leaves no task behind.
        QTest::mouseClick(s.composer->projectPicker()->trigger(), Qt::LeftButton);
        QTRY_VERIFY(s.projectPanel()->isVisible());
        test::clickRow(
            s.projectPanel(), test::rowOf(s.projectPanel(), Kind::Project, QStringLiteral("Research · Globex")));
        // Again the second save waits for the delay; the body then carries the new project and no
        // taskId at all.
        QCOMPARE(user.count(editRoute), 1);
        QTRY_COMPARE(user.count(editRoute), 2);
        const QJsonObject body = user.lastBody(editRoute);
        QCOMPARE(body.value(QLatin1StringView("projectId")), QJsonValue(3));
        QVERIFY(!body.contains(QLatin1StringView("taskId")));
        // Half a second more with the count still at 2 shows each choice is saved once only.
        QTest::qWait(500);
        QCOMPARE(user.count(editRoute), 2);

        // The description follows a draft changed elsewhere.
        EntryDraftPatch patch;
        patch.notes = QStringLiteral("From the hub");
        user.tracking().setDraft(patch);
        // Checked at once, without QTRY: a draft set on tracking reaches the description box
        // synchronously.
        QCOMPARE(s.composer->descriptionBox()->toPlainText(), QStringLiteral("From the hub"));
    }

    // Opens the start-time editor from the elapsed display: a rejected entry, Escape, a pending
    // start before the timer runs, and moving the start of the running entry.
    void startTimeEditorAndPendingStart()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        ElapsedDisplay* elapsed = s.elapsed();
        QLineEdit* editor = s.field("startTimeEditor");
        QCOMPARE(elapsed->toolTip(), QStringLiteral("Click to set the start time"));

        // Not a time: the toast, and the editor stays open.
        QTest::mouseClick(elapsed, Qt::LeftButton);
        QVERIFY(editor->isVisible());
        QVERIFY(editor->hasSelectedText());
        // The editor opens on the current time, selected, so typing replaces it.
        QCOMPARE(editor->text(), formatTimeOfDaySpaced(QDateTime::currentDateTime()));
        // A dot between hour and minutes is not accepted.
        typeInto(editor, QStringLiteral("9.30"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(user.toastsSeen().last(), QStringLiteral("error: Enter a time like 9:00 or 2:30pm"));
        QVERIFY(editor->isVisible());
        // Escape closes it and changes nothing.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!editor->isVisible());
        QVERIFY(!s.composer->timerRow()->pendingStartTime());

        // Start times earlier today, whatever the hour the test runs at.
        const QTime now = QTime::currentTime();
        // The moved time is 150 minutes back; 2:45 leaves a margin so both times stay on today and
        // do not wrap past midnight. At 3:10 they are 1:40 and 0:40.
        if (now < QTime(2, 45))
            QSKIP("The start-time steps need more than two and a half hours of today behind them");
        // Seconds are dropped so the H:mm typed below matches the expected QDateTime exactly.
        const QTime pending = QTime(now.hour(), now.minute()).addSecs(-90 * 60);
        const QTime moved = QTime(now.hour(), now.minute()).addSecs(-150 * 60);

        QTest::mouseClick(elapsed, Qt::LeftButton);
        typeInto(editor, pending.toString(QStringLiteral("H:mm")));
        // Leaving the editor commits as Enter does.
        QTest::mouseClick(s.composer->descriptionBox()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());
        // A pending start does not start the clock.
        QCOMPARE(elapsed->clockText(), QStringLiteral("0:00:00"));
        const QDateTime expected(QDate::currentDate(), pending);
        QCOMPARE(s.composer->timerRow()->pendingStartTime(), std::optional<QDateTime>(expected));
        // Reopening starts from the pending time.
        QTest::mouseClick(elapsed, Qt::LeftButton);
        QCOMPARE(editor->text(), formatTimeOfDaySpaced(expected));
        QTest::keyClick(editor, Qt::Key_Escape);

        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QTRY_VERIFY(user.tracking().running());
        QCOMPARE(user.count(startRoute), 1);
        // The start request carries the pending time, and once running the pending value is
        // cleared.
        QCOMPARE(startOf(user.lastBody(startRoute)), expected);
        QTRY_VERIFY(!s.composer->timerRow()->pendingStartTime());

        // While running, a commit moves the running entry's start on its date.
        QTest::mouseClick(elapsed, Qt::LeftButton);
        typeInto(editor, moved.toString(QStringLiteral("H:mm")));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(user.count(editRoute), 1);
        QCOMPARE(startOf(user.lastBody(editRoute)), QDateTime(QDate::currentDate(), moved));
        // Moved is at least 150 minutes before now, so elapsed time passes two hours.
        QTRY_VERIFY(user.tracking().elapsedSeconds() > 2 * 3600);
    }

    // Leaving the window also leaves the editor: switching to another window or hiding this one
    // commits the typed start time of the running entry.
    void startTimeEditorCommitsWhenTheWindowIsLeft_data()
    {
        // Each row leaves the window one way: by activating another window, or by hiding this one.
        QTest::addColumn<bool>("hide");
        QTest::newRow("another window activated") << false;
        QTest::newRow("window hidden") << true;
    }

    void startTimeEditorCommitsWhenTheWindowIsLeft()
    {
        QFETCH(bool, hide);
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QTRY_VERIFY(user.tracking().running());
        // Waits until the start request is done, so the edit counted below is the only one.
        QTRY_VERIFY(!user.tracking().isBusy());

        QLineEdit* editor = s.field("startTimeEditor");
        QTest::mouseClick(s.button("elapsedButton"), Qt::LeftButton);
        QVERIFY(editor->hasFocus());
        typeInto(editor, QStringLiteral("8:30"));
        // Declared outside the branch so it stays open, and active, until the checks below run.
        QWidget other;
        if (hide) {
            s.window.widget.hide();
        } else {
            other.resize(200, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        const QDateTime expected(QDate::currentDate(), QTime(8, 30));
        // The commit travels through the service, so the running entry's start is awaited.
        QTRY_COMPARE(user.tracking().running()->timeEntry->timeStartedAt, std::optional<QDateTime>(expected));
        QCOMPARE(user.count(editRoute), 1);
        QCOMPARE(startOf(user.lastBody(editRoute)), expected);
        QVERIFY(!s.composer->timerRow()->isStartTimeEditorOpen());
    }

    // Adds a manual entry from start and end, then from start and duration, and checks what the
    // form keeps and clears afterwards.
    void manualEntryContinuesWhereTheLastEnded()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        EntryDraftPatch patch;
        patch.projectId = 1;
        patch.taskId = 2;
        patch.tagIds = QList<qint64> { 3, 1 };
        user.tracking().setDraft(patch);
        QTest::keyClicks(s.composer->descriptionBox(), QStringLiteral("Wrote tests"));
        QCOMPARE(user.tracking().draft().notes, QStringLiteral("Wrote tests"));

        QTest::mouseClick(s.button("composerManualTab"), Qt::LeftButton);
        QVERIFY(s.composer->manualForm()->isVisible());
        QVERIFY(!s.composer->timerRow()->isVisible());
        QLineEdit* start = s.field("manualStart");
        QLineEdit* end = s.field("manualEnd");
        QLineEdit* duration = s.field("manualDuration");
        QPushButton* add = s.button("manualAdd");
        // With the entries this user has, the start field opens prefilled at 9:00.
        QCOMPARE(start->text(), QStringLiteral("9:00"));
        // Add stays off until an end or duration is given.
        QVERIFY(!add->isEnabled());

        // An end after the start fills the duration and enables Add.
        typeInto(end, QStringLiteral("10:00"));
        // From 9:00 to 10:00 the duration fills as 1:00.
        QCOMPARE(duration->text(), QStringLiteral("1:00"));
        QVERIFY(add->isEnabled());
        typeInto(duration, QString());
        QVERIFY(!add->isEnabled());

        typeInto(duration, QStringLiteral("1:30"));
        // Typing a duration fills the end in turn: 9:00 plus 1:30 shows 10:30am.
        QCOMPARE(end->text(), QStringLiteral("10:30am"));
        QTest::keyClick(duration, Qt::Key_Return);
        QTRY_VERIFY(user.toastsSeen().contains(QStringLiteral("success: Time entry added")));
        const QJsonObject body = user.lastBody(editRoute);
        QCOMPARE(startOf(body), QDateTime(QDate::currentDate(), QTime(9, 0)));
        // 1:30 is sent as seconds: 90 × 60 = 5400.
        QCOMPARE(body.value(QLatin1StringView("duration")), QJsonValue(5400));
        QCOMPARE(body.value(QLatin1StringView("notes")), QJsonValue(QStringLiteral("Wrote tests")));
        // Tag ids are sent in the draft's order, 3 then 1.
        QCOMPARE(body.value(QLatin1StringView("tagIds")), QJsonValue(QJsonArray { 3, 1 }));

        // After the add, the next entry starts where this one ended and end, duration and
        // description are cleared, while project, task and tags stay in the draft.
        QCOMPARE(start->text(), QStringLiteral("10:30am"));
        QCOMPARE(end->text(), QString());
        QCOMPARE(duration->text(), QString());
        QCOMPARE(s.composer->descriptionBox()->toPlainText(), QString());
        QCOMPARE(user.tracking().draft().projectId, std::optional<qint64>(1));
        QCOMPARE(user.tracking().draft().taskId, std::optional<qint64>(2));
        QCOMPARE(user.tracking().draft().tagIds, (QList<qint64> { 3, 1 }));
        QVERIFY(!s.composer->manualForm()->isAdding());
    }

    // Rejected inputs show a toast and keep what was typed; a save that fails on the service keeps
    // the values too.
    void manualChecks()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        s.composer->setChosenMode(Composer::Mode::Manual);
        struct Case {
            const char* start;
            const char* duration;
            const char* toast;
        };
        // Unreadable and zero durations give the same message; 9:60 fails on the start because the
        // minutes exceed 59.
        const Case cases[] = {
            { "9:00", "abc", "Enter an end time or a duration" },
            { "9:00", "0:00", "Enter an end time or a duration" },
            { "9:60", "1:30", "Enter a start time like 9:00 or 2:30pm" },
        };
        for (const Case& c : cases) {
            typeInto(s.field("manualStart"), QString::fromLatin1(c.start));
            typeInto(s.field("manualDuration"), QString::fromLatin1(c.duration));
            QTest::mouseClick(s.button("manualAdd"), Qt::LeftButton);
            QCOMPARE(user.toastsSeen().last(), QStringLiteral("error: ") + QString::fromLatin1(c.toast));
            QCOMPARE(s.field("manualDuration")->text(), QString::fromLatin1(c.duration));
        }
        // None of the rejected inputs reached the service.
        QCOMPARE(user.count(editRoute), 0);

        // A failed save keeps the values and reports with the fallback when the error has no text.
        typeInto(s.field("manualStart"), QStringLiteral("9:00"));
        typeInto(s.field("manualDuration"), QStringLiteral("45m"));
        // With the service stopped, the save fails.
        user.server.stop();
        QTest::mouseClick(s.button("manualAdd"), Qt::LeftButton);
        // The form leaves its adding state after the failure.
        QTRY_VERIFY(!s.composer->manualForm()->isAdding());
        QVERIFY(user.toastsSeen().last().startsWith(QStringLiteral("error: ")));
        QCOMPARE(s.field("manualDuration")->text(), QStringLiteral("45m"));
        QCOMPARE(s.field("manualStart")->text(), QStringLiteral("9:00"));
    }

    // The date's calendar is made only when the user opens it, and opens as the week runs here.
    void manualDateCalendarOnFirstOpen()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        s.composer->setChosenMode(Composer::Mode::Manual);
        auto* date = s.composer->findChild<DateField*>(QStringLiteral("manualDate"));
        QVERIFY(date && date->isVisible());
        QVERIFY(!date->findChild<QCalendarWidget*>());
        // Clicks 9 pixels in from the right edge, halfway down, to open the calendar.
        QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 9, date->height() / 2));
        auto* calendar = date->findChild<QCalendarWidget*>();
        QVERIFY(calendar);
        QTRY_VERIFY(calendar->isVisible());
        // Weeks start on Monday, with no week-number column, and the calendar opens on the field's
        // date.
        QCOMPARE(calendar->firstDayOfWeek(), Qt::Monday);
        QCOMPARE(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
        QCOMPARE(calendar->selectedDate(), date->date());
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
    }

    // For this user the composer opens in manual mode with only the date and a duration: no tabs,
    // no start, no end.
    void durationOnlyMode()
    {
        test::SignedInUser user(QStringLiteral("duration@dorvik.test"));
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        QCOMPARE(s.composer->chosenMode(), Composer::Mode::Manual);
        QVERIFY(!s.child("composerTabs")->isVisible());
        QVERIFY(!s.field("manualStart")->isVisible());
        QVERIFY(!s.field("manualEnd")->isVisible());
        QVERIFY(s.field("manualDuration")->isVisible());

        typeInto(s.field("manualDuration"), QStringLiteral("1:60"));
        QTest::mouseClick(s.button("manualAdd"), Qt::LeftButton);
        // 1:60 is rejected because the minutes exceed 59.
        QCOMPARE(user.toastsSeen().last(), QStringLiteral("error: Enter a duration like 1:30, 1.5 or 90m"));

        const QDate date = QDate::currentDate().addDays(-2);
        s.child<QDateEdit>("manualDate")->setDate(date);
        typeInto(s.field("manualDuration"), QStringLiteral("1.5"));
        QTest::mouseClick(s.button("manualAdd"), Qt::LeftButton);
        QTRY_VERIFY(user.toastsSeen().contains(QStringLiteral("success: Time entry added")));
        // With no start field the entry starts at 12:00 on the chosen date, here two days back;
        // 1.5 hours is 5400 seconds.
        QCOMPARE(startOf(user.lastBody(editRoute)), QDateTime(date, QTime(12, 0)));
        QCOMPARE(user.lastBody(editRoute).value(QLatin1StringView("duration")), QJsonValue(5400));
        // The chosen date stays after the add.
        QCOMPARE(s.child<QDateEdit>("manualDate")->date(), date);
    }

    // For a user with required fields, missing values keep Add off and block the stop, but never
    // the start.
    void requiredFieldsBlockTheStopOnly()
    {
        test::SignedInUser user(QStringLiteral("strict@dorvik.test"));
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        QLabel* hint = s.child<QLabel>("stopHint");
        QVERIFY(!hint->isVisible());

        // Add is off while fields are missing; its tooltip, shown below it, lists them all.
        s.composer->setChosenMode(Composer::Mode::Manual);
        typeInto(s.field("manualDuration"), QStringLiteral("1:00"));
        QPushButton* add = s.button("manualAdd");
        QVERIFY(!add->isEnabled());
        // A synthetic help event at the button's centre makes Qt show its tooltip without moving
        // the mouse.
        QHelpEvent help(QEvent::ToolTip, add->rect().center(), add->mapToGlobal(add->rect().center()));
        QApplication::sendEvent(add, &help);
        QTRY_COMPARE(
            QToolTip::text(), QStringLiteral("Project is required · Task is required · Description is required"));
        QToolTip::hideText();
        s.composer->setChosenMode(Composer::Mode::Timer);

        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QTRY_VERIFY(user.tracking().running());
        QTRY_VERIFY(hint->isVisible());
        // The hint names one missing field at a time: the project first, then the description once
        // project and task are set.
        QCOMPARE(hint->text(), QStringLiteral("Project is required to stop"));

        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QCOMPARE(user.toastsSeen().last(), QStringLiteral("error: Project is required"));
        // Gives any stop request time to be counted before checking none was sent.
        QTest::qWait(200);
        QCOMPARE(user.count(stopRoute), 0);
        QVERIFY(user.tracking().running());

        EntryDraftPatch patch;
        patch.projectId = 5;
        patch.taskId = 6;
        user.tracking().setDraft(patch);
        QCOMPARE(hint->text(), QStringLiteral("Description is required to stop"));
        QTest::keyClicks(s.composer->descriptionBox(), QStringLiteral("Workshop"));
        // Typing the description satisfies the last rule, so the hint goes at once.
        QVERIFY(!hint->isVisible());
        QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
        QTRY_VERIFY(!user.tracking().running());
        QCOMPARE(user.count(stopRoute), 1);
        // The stop saved the last edits first.
        QCOMPARE(user.lastBody(editRoute).value(QLatin1StringView("notes")), QJsonValue(QStringLiteral("Workshop")));
    }

    // With a limit of 5 lines the box grows with each line up to five, then keeps its height;
    // Enter inserts a newline.
    void descriptionGrowsUpToFiveLines()
    {
        ComposerDescriptionBox box(5);
        box.resize(376, box.height());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const int oneLine = box.height();
        QStringList lines;
        QList<int> heights;
        for (int i = 1; i <= 7; ++i) {
            lines << QStringLiteral("line %1").arg(i);
            box.setPlainText(lines.join(QLatin1Char('\n')));
            // heights[i] holds the height with i + 1 lines: index 1 is two lines, index 4 five,
            // indexes 5 and 6 six and seven.
            heights << box.height();
        }
        QVERIFY(heights[1] > oneLine);
        QVERIFY(heights[4] > heights[3]);
        QCOMPARE(heights[5], heights[4]);
        QCOMPARE(heights[6], heights[4]);
        // Enter adds a line rather than submitting anything.
        box.setPlainText(QString());
        QTest::keyClicks(&box, QStringLiteral("a"));
        QTest::keyClick(&box, Qt::Key_Return);
        QTest::keyClicks(&box, QStringLiteral("b"));
        QCOMPARE(box.toPlainText(), QStringLiteral("a\nb"));
    }

    // The mode switch is a radio group: an arrow chooses the other mode and takes the focus there.
    void modeSwitchWithArrows()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        QPushButton* timer = s.button("composerTimerTab");
        QPushButton* manual = s.button("composerManualTab");
        timer->setFocus(Qt::TabFocusReason);
        // Right moves to Manual and takes the focus there; Up goes back to Timer.
        QTest::keyClick(timer, Qt::Key_Right);
        QCOMPARE(s.composer->chosenMode(), Composer::Mode::Manual);
        QVERIFY(manual->hasFocus());
        QVERIFY(manual->isChecked() && !timer->isChecked());
        QTest::keyClick(manual, Qt::Key_Up);
        QCOMPARE(s.composer->chosenMode(), Composer::Mode::Timer);
        QVERIFY(timer->hasFocus());
    }

    // Tab reaches each control of the timer row and, once chosen, the manual form, in order before
    // the control below the composer; Escape closes both picker panels.
    void tabReachesEveryControl()
    {
        test::SignedInUser user;
        ComposerScreen s(user);
        // As on the main screen, more controls follow the composer.
        auto* below = new QLineEdit;
        below->setObjectName(QStringLiteral("belowComposer"));
        s.window.add(below);
        QVERIFY(s.window.show());
        QTRY_VERIFY(user.ready());
        EntryDraftPatch patch;
        // A chosen project is set, presumably so the clear button beside the picker is shown and
        // reachable.
        patch.projectId = 1;
        user.tracking().setDraft(patch);

        // Starts on the Timer tab and records the focused widget's name before each Tab press, so
        // presses is the number of stops visited.
        auto reached = [&](int presses) {
            QSet<QString> names;
            s.button("composerTimerTab")->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < presses; ++i) {
                if (QWidget* focus = QApplication::focusWidget())
                    names.insert(focus->objectName());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            return names;
        };
        const QSet<QString> timer = reached(12);
        for (const char* name : { "composerTimerTab", "composerManualTab", "composerDescription",
                 "projectPickerTrigger", "projectPickerClear", "tagPickerTrigger", "elapsedButton", "startStopButton" })
            QVERIFY2(timer.contains(QLatin1StringView(name)), name);

        // The manual form is made when first chosen, and its fields still follow the pickers, where
        // the form is on screen.
        QVERIFY(!s.composer->manualForm());
        s.composer->setChosenMode(Composer::Mode::Manual);
        // A duration enables Add; a disabled button takes no focus and would not be reached.
        typeInto(s.field("manualDuration"), QStringLiteral("1:00"));
        const QSet<QString> manual = reached(14);
        for (const char* name : { "manualDate", "manualStart", "manualEnd", "manualDuration", "manualAdd" })
            QVERIFY2(manual.contains(QLatin1StringView(name)), name);
        s.child("tagPickerTrigger")->setFocus(Qt::TabFocusReason);
        // The date field keeps focus while Tab moves through its sections, so a name equal to the
        // previous one is skipped.
        QStringList order; // Tab steps through the date's sections too: each field is listed once
        // Stops at the control below the composer, or after 12 presses.
        for (int i = 0; i < 12 && !order.contains(QStringLiteral("belowComposer")); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const QString name = QApplication::focusWidget()->objectName();
            if (order.isEmpty() || order.constLast() != name)
                order << name;
        }
        QCOMPARE(order,
            QStringList({ QStringLiteral("manualDate"), QStringLiteral("manualStart"), QStringLiteral("manualEnd"),
                QStringLiteral("manualDuration"), QStringLiteral("manualAdd"), QStringLiteral("belowComposer") }));

        // Escape closes the panels.
        QTest::mouseClick(s.composer->projectPicker()->trigger(), Qt::LeftButton);
        QTRY_VERIFY(s.projectPanel()->isVisible());
        QTest::keyClick(s.projectPanel()->searchField(), Qt::Key_Escape);
        QVERIFY(!s.projectPanel()->isVisible());
        QTest::mouseClick(s.composer->tagPicker()->trigger(), Qt::LeftButton);
        QTRY_VERIFY(s.composer->tagPicker()->panel()->isVisible());
        QTest::keyClick(s.composer->tagPicker()->panel()->listWidget(), Qt::Key_Escape);
        QVERIFY(!s.composer->tagPicker()->panel()->isVisible());
    }

    void screenshots()
    {
        // Each theme shoots the idle, manual and running composer and both open pickers, then the
        // duration-only composer for another user.
        for (const bool dark : { false, true }) {
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            // The theme stays in force for the whole pass through this loop.
            test::Theme theme(dark);
            {
                // Each user lives in its own block, so it is gone before the next one is made.
                test::SignedInUser user;
                ComposerScreen s(user);
                s.window.widget.resize(400, 300);
                QVERIFY(s.window.show());
                QTRY_VERIFY(user.ready());
                // Gives the window time to settle before the shot.
                QTest::qWait(100);
                const QString idle
                    = test::shootAndCheck(&s.window.widget, QStringLiteral("composer-idle") + suffix, dark);
                // An empty result means the picture passed its checks; otherwise it holds the
                // reason.
                QVERIFY2(idle.isEmpty(), qPrintable(idle));

                EntryDraftPatch patch;
                patch.projectId = 1;
                patch.taskId = 1;
                patch.tagIds = QList<qint64> { 1, 3 };
                patch.notes = QStringLiteral("Homepage hero section");
                user.tracking().setDraft(patch);
                s.composer->setChosenMode(Composer::Mode::Manual);
                typeInto(s.field("manualDuration"), QStringLiteral("1:30"));
                QTest::qWait(100);
                const QString manual
                    = test::shootAndCheck(&s.window.widget, QStringLiteral("composer-manual") + suffix, dark);
                QVERIFY2(manual.isEmpty(), qPrintable(manual));

                s.composer->setChosenMode(Composer::Mode::Timer);
                QTest::mouseClick(s.button("startStopButton"), Qt::LeftButton);
                QTRY_VERIFY(user.tracking().running());
                QTRY_VERIFY(s.button("startStopButton")->isEnabled());
                // Shoots only once the clock has left 0:00:00.
                QTRY_VERIFY_WITH_TIMEOUT(s.elapsed()->clockText() != QStringLiteral("0:00:00"), 5000);
                const QString running
                    = test::shootAndCheck(&s.window.widget, QStringLiteral("composer-running") + suffix, dark);
                QVERIFY2(running.isEmpty(), qPrintable(running));

                QTest::mouseClick(s.composer->projectPicker()->trigger(), Qt::LeftButton);
                QTRY_VERIFY(s.projectPanel()->isVisible());
                test::clickRow(
                    s.projectPanel(), test::rowOf(s.projectPanel(), Kind::Project, QStringLiteral("Open Source")));
                QVERIFY(test::grabWithPopup(
                    &s.window.widget, s.projectPanel(), QStringLiteral("project-picker-open") + suffix));
                QTest::keyClick(s.projectPanel()->searchField(), Qt::Key_Escape);

                QTest::mouseClick(s.composer->tagPicker()->trigger(), Qt::LeftButton);
                QTRY_VERIFY(s.composer->tagPicker()->panel()->isVisible());
                QVERIFY(test::grabWithPopup(
                    &s.window.widget, s.composer->tagPicker()->panel(), QStringLiteral("tag-picker-open") + suffix));
                QTest::keyClick(s.composer->tagPicker()->panel()->listWidget(), Qt::Key_Escape);
            }
            {
                test::SignedInUser user(QStringLiteral("duration@dorvik.test"));
                ComposerScreen s(user);
                s.window.widget.resize(400, 300);
                QVERIFY(s.window.show());
                QTRY_VERIFY(user.ready());
                QTest::qWait(100);
                const QString durationOnly
                    = test::shootAndCheck(&s.window.widget, QStringLiteral("composer-duration-only") + suffix, dark);
                QVERIFY2(durationOnly.isEmpty(), qPrintable(durationOnly));
            }
        }
    }
};

// Creates the application, runs every private slot above as a test, and returns the result.
QTEST_MAIN(TestComposer)
#include "TestComposer.moc"
