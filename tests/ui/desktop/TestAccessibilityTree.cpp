// The main screen as a screen reader finds it over AT-SPI: the elapsed value and start time of a
// running timer, the days named with their dates and spoken totals (the chosen one selected), the
// week label's dates, the mode switch as radio buttons, the reasons of disabled controls, the
// favourite star's state, a locked entry that can still be read, and a toast that the reader is told
// of as a notification. In process: the running seconds send no event, a start and a stop one each.

#include "MainScreenFixture.h"
#include "tests/support/AccessibilityEvents.h"
#include "tests/support/AtSpiReader.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"
#include "ui/desktop/widgets/FooterTotals.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/widgets/Composer.h"
#include "ui/tracking/widgets/ElapsedDisplay.h"
#include "ui/tracking/widgets/ManualEntryForm.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/WeekStrip.h"
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using test::AtSpiObject;

namespace {

// Readers are present from the start: the toolkit's bridge to the accessibility bus is on.
const bool bridgeOn = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

// Route whose request the recorder holds back, which keeps a stop in progress.
const QString stopRoute = QStringLiteral("TimeEntries/StopTimeEntry");

} // namespace

class TestAccessibilityTree : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The variable is set during static initialisation, before QTEST_MAIN creates the
        // application, so the bridge is on from the start.
        QVERIFY(bridgeOn);
        m_reader = std::make_unique<test::AtSpiReader>();
        QVERIFY(m_reader->isConnected());
        // Popups are not children of the application: a reader finds them by the focus.
        m_reader->listen({ QStringLiteral("focus:"), QStringLiteral("object:state-changed:focused") });
        // One temporary folder for the whole run; each test's screen keeps its prefs.json there.
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // A new server process, service stack and screen for each test, torn down in reverse order
        // in cleanup.
        m_server = std::make_unique<test::DevServerProcess>();
        QVERIFY(m_server->isStarted());
        m_stack = std::make_unique<test::ServiceStack>(m_server->baseUrl());
        m_stack->signIn();
        m_screen = std::make_unique<test::Screen>(*m_stack, m_dir.filePath(QStringLiteral("prefs.json")));
        // Drops any toasts raised while the screen was built, so toast checks start from an empty
        // queue.
        m_screen->toasts.clear();
        QTRY_VERIFY(!m_screen->tracking.loading());
        QTRY_VERIFY(!m_screen->refData.loading());
        // Waits up to ten seconds for the reader to find this process's application on the
        // accessibility bus; m_app is assigned inside the condition.
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_app = m_reader->application(QCoreApplication::applicationName())).isValid(), 10'000);
    }

    void cleanup()
    {
        // A timer left running is stopped once no request is in flight, before the screen, stack
        // and server go.
        if (m_screen && m_screen->tracking.running()) {
            QTRY_VERIFY(!m_screen->tracking.isBusy());
            test::await(m_screen->tracking.stopTimer());
        }
        // Screen first, then stack, then server: the screen uses the stack, and the stack talks to
        // the server.
        m_screen.reset();
        m_stack.reset();
        m_server.reset();
    }

    void runningTimerReadsItsValueAndStart()
    {
        // Accessible name of the elapsed display, which a reader sees as a push button.
        const QString elapsedName = QStringLiteral("Elapsed time. Click to set the start time");
        const AtSpiObject elapsed = m_reader->find(m_app, QStringLiteral("push button"), elapsedName);
        QVERIFY(elapsed.isValid());
        QCOMPARE(m_reader->description(elapsed), QStringLiteral("Not running"));

        // Started 12 min 34 s ago, so the clock must read at least 754 seconds.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-(12 * 60 + 34));
        test::await(m_screen->tracking.startTimer(start));
        QVERIFY(m_screen->tracking.running());
        const QString since = QStringLiteral("Running since %1, ").arg(formatTimeOfDay(start));
        QTRY_VERIFY(m_reader->description(elapsed).startsWith(since));
        // The value as the display shows it, read when asked.
        const QString value = m_reader->description(elapsed).mid(since.size());
        // Hours must be 0, since the start is under an hour ago; minutes and seconds are captured.
        const auto clock = QRegularExpression(QStringLiteral("^0:(\\d\\d):(\\d\\d)$")).match(value);
        QVERIFY2(clock.hasMatch(), qPrintable(value));
        QVERIFY(clock.captured(1).toInt() * 60 + clock.captured(2).toInt() >= 12 * 60 + 34);
        // The description moves with the clock, so each read fetches it fresh.
        QTRY_VERIFY(m_reader->description(elapsed) != since + value);

        // A stop that waits for the service: the button says why it cannot be pressed.
        const AtSpiObject stop = m_reader->find(m_app, QStringLiteral("push button"), QStringLiteral("Stop"));
        QVERIFY(stop.isValid());
        QVERIFY(m_reader->states(stop).contains(QStringLiteral("enabled")));
        // Holds the next stop request so that the stop stays in progress while the button is read.
        m_stack->recorder.holdNext(stopRoute);
        auto stopping = m_screen->tracking.stopTimer();
        // Waits until the request has reached the recorder before reading the button.
        QTRY_COMPARE(m_stack->recorder.heldCount(), 1);
        QTRY_COMPARE(m_reader->name(stop), QStringLiteral("Stopping"));
        QVERIFY(!m_reader->states(stop).contains(QStringLiteral("enabled")));
        QCOMPARE(m_reader->description(stop), QStringLiteral("Unavailable while the entry is being saved"));
        // Lets the held request through; awaiting the task then finishes the stop.
        m_stack->recorder.release();
        test::await(std::move(stopping));
        // The same button object turns back into Start, with no description.
        QTRY_COMPARE(m_reader->name(stop), QStringLiteral("Start"));
        QCOMPARE(m_reader->description(stop), QString());
        QCOMPARE(m_reader->description(elapsed), QStringLiteral("Not running"));
    }

    void ticksStaySilentStartAndStopAreAnnounced()
    {
        auto* elapsed = m_screen->main->findChild<ElapsedDisplay*>(QStringLiteral("elapsedButton"));
        QVERIFY(elapsed);
        // Records accessibility events from here on, before the timer starts.
        test::AccessibilityEvents events;
        // What the display announced, as a reader heard it then.
        const auto announcements = [&] {
            QStringList heard;
            for (const auto& e : events.about(elapsed)) {
                if (e.type == QAccessible::DescriptionChanged)
                    heard.append(e.description);
            }
            return heard;
        };
        test::await(m_screen->tracking.startTimer());
        QTRY_VERIFY(!m_screen->tracking.isBusy());
        // Starting gives exactly one description change on the display.
        QCOMPARE(announcements().size(), 1);
        QVERIFY2(
            announcements().first().startsWith(QStringLiteral("Running since")), qPrintable(announcements().first()));

        // Three ticks: the display moves on, no object hears of it each time, the display not at all.
        QString shown = elapsed->clockText();
        // Index of the first event after the start, so only events during the ticks are examined.
        const qsizetype before = events.all().size();
        for (int tick = 0; tick < 3; ++tick) {
            // Each of the three ticks waits up to five seconds for the shown clock text to change.
            QTRY_VERIFY_WITH_TIMEOUT(elapsed->clockText() != shown, 5000);
            shown = elapsed->clockText();
        }
        QHash<QObject*, int> perObject;
        for (qsizetype i = before; i < events.all().size(); ++i) {
            const auto& e = events.all()[i];
            // The display sends no event during the ticks; a failure message shows the event type
            // in hex.
            QVERIFY2(e.object != elapsed, qPrintable(QString::number(int(e.type), 16)));
            ++perObject[e.object.data()];
        }
        for (auto it = perObject.cbegin(); it != perObject.cend(); ++it)
            QVERIFY2(it.value() < 3, it.key() ? it.key()->metaObject()->className() : "deleted");

        test::await(m_screen->tracking.stopTimer());
        QTRY_VERIFY(!m_screen->tracking.isBusy());
        // The stop adds the second and last announcement.
        QCOMPARE(announcements().size(), 2);
        QCOMPARE(announcements().last(), QStringLiteral("Not running"));
    }

    void daysAreDatedWithSpokenTotals()
    {
        const AtSpiObject days = m_reader->find(m_app, QStringLiteral("list"), QStringLiteral("Days"));
        QVERIFY(days.isValid());
        const QList<AtSpiObject> cells = m_reader->children(days);
        // One cell per day of the week, starting at the week's Monday.
        QCOMPARE(cells.size(), 7);

        // Each day's total, as the week's entries give it.
        const QDate monday = m_screen->tracking.weekStart().date();
        // Seconds tracked per day, indexed by days since the week start; entries outside 0 to 6
        // are skipped.
        QList<qint64> totals(7, 0);
        for (const TimeEntryView& view : m_screen->tracking.weekEntries()) {
            // The day comes from the local date of each entry's start, and an entry without a
            // duration adds 0.
            const qint64 day = monday.daysTo(view.timeEntry->timeStartedAt->toLocalTime().date());
            if (day >= 0 && day < 7)
                totals[day] += view.timeEntry->duration.value_or(0);
        }
        // A weekday and date, then nothing tracked, hours and/or minutes tracked, or less than a
        // minute tracked.
        const QRegularExpression spoken(QStringLiteral(
            "^(Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day \\d{1,2} [A-Z][a-z]+, (nothing tracked|(\\d+ hours?)?( ?\\d+ "
            "minutes?)? tracked|less than a minute tracked)$"));
        // Zero seconds reads as nothing tracked; anything above goes through the spoken duration
        // format.
        const auto tracked = [](qint64 seconds) -> QString {
            return seconds > 0 ? formatSpokenDuration(double(seconds)) + QStringLiteral(" tracked")
                               : QStringLiteral("nothing tracked");
        };
        for (int i = 0; i < 7; ++i) {
            const QString name = m_reader->name(cells[i]);
            QCOMPARE(m_reader->roleName(cells[i]), QStringLiteral("list item"));
            QVERIFY2(spoken.match(name).hasMatch(), qPrintable(name));
            const QDate date = monday.addDays(i);
            QCOMPARE(name, formatSpokenDate(date) + QStringLiteral(", ") + tracked(totals[i]));
            QVERIFY(m_reader->states(cells[i]).contains(QStringLiteral("selectable")));
            // No cell is selected before a click.
            QVERIFY(!m_reader->states(cells[i]).contains(QStringLiteral("selected")));
        }

        // The footer's totals, in words too.
        const FooterTotals::Totals footer = FooterTotals::compute(m_screen->tracking, Clock::system());
        QVERIFY(m_reader->find(m_app, QStringLiteral("label"), QStringLiteral("Today, ") + tracked(footer.today))
                    .isValid());
        QVERIFY(m_reader->find(m_app, QStringLiteral("label"), QStringLiteral("This week, ") + tracked(footer.week))
                    .isValid());

        // The chosen day is marked selected.
        auto* strip = m_screen->main->findChild<WeekStrip*>();
        // Clicking the third cell selects it, while the cell before it stays unselected.
        QTest::mouseClick(strip->cell(2), Qt::LeftButton);
        QTRY_VERIFY(m_reader->states(cells[2]).contains(QStringLiteral("selected")));
        QVERIFY(!m_reader->states(cells[1]).contains(QStringLiteral("selected")));

        // The week label says which week it is; the next arrow and the label say why they are off.
        const AtSpiObject label = m_reader->find(m_app, [this](const AtSpiObject& o) {
            return m_reader->roleName(o) == QStringLiteral("push button")
                && m_reader->name(o).startsWith(QStringLiteral("This week, "));
        });
        QVERIFY(label.isValid());
        // Matches the spoken week text built from the week's Monday and today's date.
        QCOMPARE(m_reader->name(label), formatSpokenWeek(monday, 0, QDate::currentDate()));
        const AtSpiObject next = m_reader->find(m_app, QStringLiteral("push button"), QStringLiteral("Next week"));
        QVERIFY(next.isValid());
        // On the current week the next arrow is disabled, and its description gives the reason.
        QVERIFY(!m_reader->states(next).contains(QStringLiteral("enabled")));
        QCOMPARE(m_reader->description(next), QStringLiteral("Already showing this week"));
        m_screen->tracking.goToPreviousWeek();
        // One week back, the label uses the Last week wording, the arrow is enabled again and its
        // description returns to its plain name.
        QTRY_VERIFY(m_reader->name(label).startsWith(QStringLiteral("Last week, ")));
        QVERIFY(m_reader->states(next).contains(QStringLiteral("enabled")));
        QCOMPARE(m_reader->description(next), QStringLiteral("Next week"));
    }

    void modeSwitchIsRadioButtons()
    {
        const AtSpiObject timer = m_reader->find(m_app, QStringLiteral("radio button"), QStringLiteral("Timer"));
        const AtSpiObject manual = m_reader->find(m_app, QStringLiteral("radio button"), QStringLiteral("Manual"));
        QVERIFY(timer.isValid());
        QVERIFY(manual.isValid());
        QVERIFY(m_reader->states(timer).contains(QStringLiteral("checked")));
        QVERIFY(!m_reader->states(manual).contains(QStringLiteral("checked")));
        // Switching the mode in code moves the checked state from Timer to Manual.
        m_screen->main->findChild<Composer*>()->setChosenMode(Composer::Mode::Manual);
        QTRY_VERIFY(m_reader->states(manual).contains(QStringLiteral("checked")));
        QVERIFY(!m_reader->states(timer).contains(QStringLiteral("checked")));
    }

    void disabledAddSaysWhy()
    {
        auto* composer = m_screen->main->findChild<Composer*>();
        composer->setChosenMode(Composer::Mode::Manual);
        const AtSpiObject add = m_reader->find(m_app, QStringLiteral("push button"), QStringLiteral("Add"));
        QVERIFY(add.isValid());
        // In manual mode with no end time or duration, Add is disabled and says why.
        QVERIFY(!m_reader->states(add).contains(QStringLiteral("enabled")));
        QCOMPARE(m_reader->description(add), QStringLiteral("Enter an end time or a duration first"));
        auto* duration = composer->manualForm()->findChild<QLineEdit*>(QStringLiteral("manualDuration"));
        // Typing a duration of 1:30 enables Add and clears its description.
        QTest::keyClicks(duration, QStringLiteral("1:30"));
        QTRY_VERIFY(m_reader->states(add).contains(QStringLiteral("enabled")));
        QCOMPARE(m_reader->description(add), QString());
    }

    void favouriteStarIsChecked()
    {
        // The window is made active first, since the panel is found through the focus it takes.
        m_screen->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_screen->window));
        auto* picker = m_screen->main->findChild<Composer*>()->projectPicker();
        picker->openPanel();
        QTRY_VERIFY(picker->isPanelOpen());
        // The panel opens with its search focused; the reader goes up from there to the panel.
        QTRY_COMPARE(m_reader->name(m_reader->focused()), QStringLiteral("Search projects and tasks"));
        AtSpiObject panel = m_reader->focused();
        // Walks up the parents of the focused search field until it reaches the object named
        // Projects and tasks, or runs out of parents.
        while (panel.isValid() && m_reader->name(panel) != QStringLiteral("Projects and tasks"))
            panel = m_reader->parent(panel);
        QVERIFY(panel.isValid());
        const AtSpiObject pinned
            = m_reader->find(panel, QStringLiteral("list item"), QStringLiteral("Website Redesign · Acme Corp"));
        const AtSpiObject unpinned
            = m_reader->find(panel, QStringLiteral("list item"), QStringLiteral("Research · Globex"));
        QVERIFY(pinned.isValid());
        QVERIFY(unpinned.isValid());
        // Checked while pinned; the description says what the state is about.
        QVERIFY(m_reader->states(pinned).contains(QStringLiteral("checked")));
        QVERIFY(m_reader->description(pinned).contains(QStringLiteral("pinned to favorites")));
        QVERIFY(!m_reader->states(unpinned).contains(QStringLiteral("checked")));
        QCOMPARE(m_reader->description(unpinned), QStringLiteral("not pinned; Space pins to favorites"));
        // Toggling project 3 pins the Research row, whose star then reads as checked; the second
        // toggle below unpins it again.
        test::await(m_screen->refData.toggleProjectFavorite(3));
        // Looked up again by name after the toggle instead of reusing the earlier handle.
        const AtSpiObject now = m_reader->find(panel, QStringLiteral("list item"), QStringLiteral("Research · Globex"));
        QTRY_VERIFY(m_reader->states(now).contains(QStringLiteral("checked")));
        test::await(m_screen->refData.toggleProjectFavorite(3));
    }

    void lockedEntryCanBeRead()
    {
        // The seeded locked entry started three days ago.
        const QDate day = QDate::currentDate().addDays(-3);
        // If three days ago falls before this week's start, the previous week must be shown first.
        if (day < m_screen->tracking.weekStart().date())
            m_screen->tracking.goToPreviousWeek();
        QTRY_VERIFY(!m_screen->tracking.weekLoading());
        const AtSpiObject list = m_reader->find(m_app, QStringLiteral("list"), QStringLiteral("Time entries"));
        QVERIFY(list.isValid());
        // Polled until the entry appears, since the week's rows may still be arriving in the list.
        QTRY_VERIFY(m_reader
                        ->find(list,
                            [this](const AtSpiObject& o) {
                                return m_reader->name(o).startsWith(QStringLiteral("Competitor analysis, "));
                            })
                        .isValid());
        const AtSpiObject locked = m_reader->find(list, [this](const AtSpiObject& o) {
            return m_reader->name(o).startsWith(QStringLiteral("Competitor analysis, "));
        });
        QCOMPARE(m_reader->roleName(locked), QStringLiteral("list item"));
        // The name ends with the locked notice, and the row stays focusable and selectable so that
        // it can still be read.
        QVERIFY(m_reader->name(locked).endsWith(QStringLiteral("Locked — this entry can't be edited")));
        const QStringList states = m_reader->states(locked);
        QVERIFY2(states.contains(QStringLiteral("focusable")) && states.contains(QStringLiteral("selectable")),
            qPrintable(states.join(u' ')));
    }

    void toastIsANotificationReadersHear()
    {
        // Adds showing state changes to the events the reader collects.
        m_reader->listen({ QStringLiteral("object:state-changed:showing") });
        // The toolkit learns of the listener on its own time: toasts until one is heard.
        QString heard;
        // Up to 20 tries, each with its own title, so an event from an earlier try is not mistaken
        // for this one.
        for (int attempt = 0; attempt < 20 && heard.isEmpty(); ++attempt) {
            const QString title = QStringLiteral("Timer was stopped on another device %1").arg(attempt);
            m_screen->toasts.info(title);
            // Lets queued events run so that the toast is shown before polling starts.
            QTest::qWait(0);
            const auto seen = [&] {
                for (const test::AtSpiReader::Event& e : m_reader->events()) {
                    // A showing event switched on, from a notification whose name is this try's
                    // title.
                    if (e.detail == QLatin1StringView("showing") && e.detail1 == 1
                        && m_reader->roleName(e.source) == QStringLiteral("notification")
                        && m_reader->name(e.source) == title)
                        return true;
                }
                return false;
            };
            // Waits up to half a second on each try.
            if (QTest::qWaitFor(seen, 500))
                heard = title;
            // Clears the toast after each try, so the next one is shown fresh.
            m_screen->toasts.clear();
        }
        QVERIFY(!heard.isEmpty());
    }

private:
    std::unique_ptr<test::AtSpiReader> m_reader;
    // A single temporary folder kept for the whole test run.
    QTemporaryDir m_dir;
    std::unique_ptr<test::DevServerProcess> m_server;
    std::unique_ptr<test::ServiceStack> m_stack;
    std::unique_ptr<test::Screen> m_screen;
    // The application object found in init, the root for most searches.
    AtSpiObject m_app;
};

QTEST_MAIN(TestAccessibilityTree)
#include "TestAccessibilityTree.moc"
