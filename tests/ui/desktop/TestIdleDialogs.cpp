// The idle prompt's question and the idle threshold dialog: texts, buttons per tenant, the keyboard
// paths (Tab, Enter, Escape), the ways to dismiss the question and the busy state that holds them
// back, an answer left unfinished, the threshold's range, and pictures in both themes.

#include "host/HostBridge.h"
#include "tests/support/AppliedTheme.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/ServiceStack.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/tracking/TrackingFixture.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/desktop/IdlePrompt.h"
#include "ui/desktop/widgets/IdlePromptDialog.h"
#include "ui/desktop/widgets/IdleThresholdDialog.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/RefDataProvider.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// Labels in the order the dialog lists its buttons, so comparing against an expected list checks
// both the wording and the order.
QStringList texts(const QList<QPushButton*>& buttons)
{
    QStringList list;
    for (const QPushButton* button : buttons)
        list.append(button->text());
    return list;
}

// Routes the service recorder can hold: holding one keeps that request pending, which leaves the
// prompt busy until release() lets it through.
const QString editRoute = QStringLiteral("TimeEntries/CreateOrEdit");
const QString stopRoute = QStringLiteral("TimeEntries/StopTimeEntry");

// A running timer of a signed-in user with an open idle prompt: started yesterday at 8:00, idle from
// 9:05 AM for 65 minutes.
struct OpenPrompt {
    // The steps run in order: the host command answers with an empty value, the user signs in, the
    // tracker and reference data load, a timer starts, and only then does the prompt get its idle
    // period, so the prompt always sees a running entry.
    OpenPrompt(const QString& baseUrl, const QString& email, const QString& preferencesPath)
        : stack(baseUrl)
        , preferences(preferencesPath)
    {
        stack.bridge.registerCommand(QStringLiteral("idle_watch_set"), [](const CommandArgs&) { return QJsonValue(); });
        stack.signIn(email);
        tracker = std::make_unique<test::Tracker>(stack, stack.bridge, test::quietTiming());
        refData = std::make_unique<RefDataProvider>(stack.services, Clock::system(), test::quietTiming());
        // Waits up to 20 s for the tracker to finish loading and for reference settings to arrive,
        // as the prompt below is built on both.
        QTRY_VERIFY_WITH_TIMEOUT(!(*tracker)->loading() && refData->settings(), 20'000);
        // Despite its name this is yesterday at 8:00, the entry's start; the idle period below is
        // measured on the same day.
        const QDateTime today = QDateTime(QDate::currentDate().addDays(-1), QTime(8, 0));
        test::await((*tracker)->startTimer(today));
        // Kept so tests can compare the start after an answer: discarding the 65 idle minutes
        // moves it to startMs + 3,900,000 ms.
        startMs = entries::startOf(*(*tracker)->running())->toMSecsSinceEpoch();
        prompt
            = std::make_unique<IdlePrompt>(*tracker->provider, *refData, stack.hostApi, preferences, tracker->toasts);
        const QDateTime idleFrom(QDate::currentDate().addDays(-1), QTime(9, 5));
        // The idle span runs from 9:05 to 10:10, 65 × 60 = 3900 s, which the dialog shows as "1h
        // 05m"; both ends are passed in ms since 1970.
        prompt->onReturned({ idleFrom.toMSecsSinceEpoch(), idleFrom.addSecs(65 * 60).toMSecsSinceEpoch() });
    }
    // The running entry's start, in ms since 1970 (none: -1).
    qint64 runningStartMs() const
    {
        // A stopped timer gives -1, which never equals a real start, so comparisons against
        // startMs fail rather than pass by accident.
        const auto& running = (*tracker)->running();
        return running ? entries::startOf(*running)->toMSecsSinceEpoch() : -1;
    }
    // The prompt goes first, then any running timer is stopped and awaited, so a test does not
    // hand a running entry on to the next one sharing the server.
    ~OpenPrompt()
    {
        prompt.reset();
        if ((*tracker)->running())
            test::await((*tracker)->stopTimer());
    }

    // Declared first, so it is built before the members that take it and destroyed last.
    test::ServiceStack stack;
    PreferenceStore preferences;
    std::unique_ptr<test::Tracker> tracker;
    std::unique_ptr<RefDataProvider> refData;
    // Declared after tracker and refData, which its constructor takes by reference.
    std::unique_ptr<IdlePrompt> prompt;
    // Set by the constructor once the timer has started; 0 only before that.
    qint64 startMs = 0;
};

// A main window with the question over it, opened as the signed-in screen opens it.
struct DialogOverWindow {
    // The dialog is parented to the window so it goes with it; open() with window modality returns
    // at once, unlike exec(), so the test keeps running while the question shows.
    explicit DialogOverWindow(IdlePrompt& prompt)
        : dialog(new IdlePromptDialog(prompt, &window))
    {
        window.setObjectName(QStringLiteral("mainWindow"));
        window.resize(760, 560);
        window.show();
        // The window comes first, as the host brings it forward before the question opens.
        windowActive = QTest::qWaitForWindowActive(&window);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    }
    QWidget window;
    // A guarded pointer turns null once the dialog is deleted, which tests check after an answer
    // closes it.
    QPointer<IdlePromptDialog> dialog;
    // Only recorded here; each test verifies it itself.
    bool windowActive = false;
};

} // namespace

class TestIdleDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isStarted());
        QVERIFY(m_dir.isValid());
        // US English makes times read "9:05 AM", matching the expected titles, texts and button
        // labels.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Four answers where start and end times are kept, three in duration-only mode; Tab walks them,
    // Escape keeps the time.
    void promptButtons_data()
    {
        // The two accounts differ in tracking mode; the second has no split answer, so it lists
        // three buttons.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("start and end times") << QStringLiteral("ada@dorvik.test")
                                             << QStringList { "Keep the time", "Discard 1h 05m and keep tracking",
                                                    "End at 9:05 AM, start fresh", "Stop timer at 9:05 AM" };
        QTest::newRow("duration only") << QStringLiteral("duration@dorvik.test")
                                       << QStringList { "Keep the time", "Discard 1h 05m and keep tracking",
                                              "Stop timer at 9:05 AM" };
    }
    void promptButtons()
    {
        QFETCH(QString, email);
        QFETCH(QStringList, buttons);
        // Each test writes its preferences to its own file in the shared temporary directory.
        OpenPrompt open(m_server.baseUrl(), email, m_dir.filePath(QStringLiteral("p.json")));
        // onReturned in the constructor has left an open period to answer.
        QVERIFY(open.prompt->period());
        IdlePromptDialog dialog(*open.prompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("You were idle for 1h 05m"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
            QStringLiteral("No keyboard or mouse activity since 9:05 AM. The timer kept running."));
        QCOMPARE(texts(dialog.buttons()), buttons);
        // Present only in the start-and-end-times row; in duration-only mode findChild returns
        // null and the tooltip check is skipped.
        if (QPushButton* split = dialog.findChild<QPushButton*>(QStringLiteral("endAtIdleStart"))) {
            QCOMPARE(split->toolTip(),
                QStringLiteral("Ends this entry at the idle start and begins a new one now, "
                               "keeping start/end times accurate"));
        }

        QCOMPARE(dialog.closeControl()->accessibleName(), QStringLiteral("Close"));

        // Tab reaches every button in order, then the close control, and comes back round.
        QList<QWidget*> chain(dialog.buttons().cbegin(), dialog.buttons().cend());
        chain.append(dialog.closeControl());
        QCOMPARE(QApplication::focusWidget(), chain.first());
        // i runs up to chain.size() inclusive and i % size wraps to 0, so the last Tab must land
        // on the first button again; with five controls that is five presses.
        for (int i = 1; i <= chain.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), chain.at(i % chain.size()));
        }

        // While an answer is carried out every control is off and Escape does nothing.
        open.stack.recorder.holdNext(editRoute);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("discardIdle")), Qt::LeftButton);
        QTRY_COMPARE(open.stack.recorder.heldCount(), 1);
        QVERIFY(open.prompt->isBusy());
        for (QWidget* control : chain)
            QVERIFY(!control->isEnabled());
        // Escape while busy must leave the period open and the dialog shown.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(open.prompt->period());
        QVERIFY(dialog.isVisible());
        open.stack.recorder.release();
        // Once released, the answer finishes and the dialog hides within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10'000);
        QVERIFY(!open.prompt->period());
        // Discarding the idle time moves the start forward by the 65 idle minutes.
        QCOMPARE(open.runningStartMs(), open.startMs + 65 * 60'000);
    }

    // Escape, the close control (by mouse or by keyboard) and a click outside the dialog keep the time;
    // none of them does anything while an answer is being carried out.
    void dismissals_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("busy");
        // Each way gives two rows, one idle and one busy, the busy one named "<way> while busy".
        for (const char* way : { "Escape", "close control clicked", "close control by keyboard", "click outside" }) {
            QTest::newRow(way) << QString::fromLatin1(way) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 while busy").arg(QLatin1StringView(way))))
                << QString::fromLatin1(way) << true;
        }
    }
    void dismissals()
    {
        QFETCH(QString, way);
        QFETCH(bool, busy);
        OpenPrompt open(
            m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("x.json")));
        DialogOverWindow shown(*open.prompt);
        IdlePromptDialog& dialog = *shown.dialog;
        QVERIFY(shown.windowActive);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The point later clicked on the window must lie outside the dialog, or the click would
        // land on the dialog itself.
        QVERIFY(!dialog.geometry().contains(QPoint(12, 12)));
        // Kept so the busy case can await the answer after releasing the request.
        QCoro::Task<> answer;
        if (busy) {
            // The discard is started directly rather than by click; the close control must already
            // be off.
            open.stack.recorder.holdNext(editRoute);
            answer = open.prompt->discardIdleTime();
            QTRY_COMPARE(open.stack.recorder.heldCount(), 1);
            QVERIFY(!dialog.closeControl()->isEnabled());
        }

        if (way == QLatin1StringView("Escape")) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (way == QLatin1StringView("close control clicked")) {
            QTest::mouseClick(dialog.closeControl(), Qt::LeftButton);
        } else if (way == QLatin1StringView("close control by keyboard")) {
            // Tab from the last answer reaches the close control only while controls are enabled;
            // while busy focus does not move there and Space does nothing.
            dialog.findChild<QPushButton*>(QStringLiteral("stopAtIdleStart"))->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget() == dialog.closeControl(), !busy);
            QTest::keyClick(dialog.closeControl(), Qt::Key_Space);
        } else {
            // Through the window system, as a real press comes (and as Qt drops one on a blocked window).
            QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, QPoint(12, 12));
        }

        // Busy dismissals are ignored, so the period and dialog remain; idle ones keep the time,
        // so the period ends, and in every row the start is unchanged.
        QCOMPARE(open.prompt->period().has_value(), busy);
        QCOMPARE(dialog.isVisible(), busy);
        QVERIFY((*open.tracker)->running());
        QCOMPARE(open.runningStartMs(), open.startMs);
        if (busy) {
            open.stack.recorder.release();
            test::await(std::move(answer));
            // The dialog may already be deleted after closing, so a null pointer also counts as
            // gone.
            QTRY_VERIFY(!shown.dialog || !shown.dialog->isVisible());
            QCOMPARE(open.runningStartMs(), open.startMs + 65 * 60'000);
        }
        // The window beneath takes input again.
        QTRY_VERIFY(!shown.window.findChild<QWidget*>(QStringLiteral("idlePromptBackdrop")));
    }

    // Deleted while it shows (the signed-in screen goes at sign-out): the window is left as it was.
    void deletedWhileShown()
    {
        OpenPrompt open(
            m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("d.json")));
        DialogOverWindow shown(*open.prompt);
        QVERIFY(shown.windowActive);
        // The backdrop exists while the dialog shows and disappears as soon as the dialog is
        // deleted, without waiting for events.
        QVERIFY(shown.window.findChild<QWidget*>(QStringLiteral("idlePromptBackdrop")));
        delete shown.dialog.data();
        QVERIFY(!shown.window.findChild<QWidget*>(QStringLiteral("idlePromptBackdrop")));
    }

    // The timer stopped, but the entry could not be ended at the idle start: the dialog stays and says
    // so, and "Try again" (Enter) finishes the answer once the service is back.
    void unfinishedAnswer()
    {
        // A server of its own, so failing every request does not touch the one the other tests
        // share.
        test::RestartableServer server;
        QVERIFY(server.isStarted());
        OpenPrompt open(server.baseUrl, QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("u.json")));
        // The id survives the stop, so the entry can be found again after refreshing.
        const qint64 entryId = *entries::idOf(*(*open.tracker)->running());
        DialogOverWindow shown(*open.prompt);
        IdlePromptDialog& dialog = *shown.dialog;
        QVERIFY(shown.windowActive);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The stop request is held and the server is made to fail before release; the expected
        // text then says the stop went through while ending the entry at 9:05 did not.
        open.stack.recorder.holdNext(stopRoute);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("stopAtIdleStart")), Qt::LeftButton);
        QTRY_COMPARE(open.stack.recorder.heldCount(), 1);
        QVERIFY(server.failEverything());
        open.stack.recorder.release();

        const QString text = QStringLiteral("Timer stopped, but it could not be ended at 9:05 AM");
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLabel*>(QStringLiteral("dialogText"))->text(), text, 10'000);
        QVERIFY(dialog.isVisible());
        QVERIFY(!(*open.tracker)->running());
        // The same text reaches the user once, as an error toast.
        QCOMPARE(open.tracker->recorder.seen(), QStringList { QStringLiteral("error: ") + text });
        // The answers are replaced by a retry and a close.
        QCOMPARE(texts(dialog.buttons()), (QStringList { "Try again", "Close" }));
        QTRY_VERIFY(dialog.buttons().first()->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), dialog.buttons().first());
        {
            // The sheet over its window, in the dark theme.
            test::Theme theme(true);
            const QString problems
                = test::shootAndCheck(&shown.window, QStringLiteral("idle-prompt-unfinished-dark"), true);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }

        // With the server back, Enter on the focused "Try again" finishes the answer.
        QVERIFY(server.restart());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.dialog || !shown.dialog->isVisible(), 10'000);
        QVERIFY(!open.prompt->period());
        test::await((*open.tracker)->refreshEntries());
        const qsizetype index = entries::indexOfId((*open.tracker)->entries(), entryId);
        QVERIFY(index >= 0);
        // Ended at the idle start, the entry runs from 8:00 to 9:05: 65 × 60 = 3900 s.
        QCOMPARE((*open.tracker)->entries().at(index).timeEntry->duration.value_or(-1), 65 * 60);
    }

    // Enter on a focused answer carries it out; the dialog closes with the prompt.
    void enterAnswers()
    {
        OpenPrompt open(
            m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("e.json")));
        const qint64 entryId = *entries::idOf(*(*open.tracker)->running());
        IdlePromptDialog dialog(*open.prompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPushButton* stop = dialog.findChild<QPushButton*>(QStringLiteral("stopAtIdleStart"));
        // Focus is put on the stop answer so Enter acts on it rather than on the first button.
        stop->setFocus();
        QTest::keyClick(stop, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10'000);
        QVERIFY(!(*open.tracker)->running());
        test::await((*open.tracker)->refreshEntries());
        const auto& list = (*open.tracker)->entries();
        // Searched by id rather than position, as the refreshed list may hold other entries.
        const auto it = std::find_if(
            list.begin(), list.end(), [&](const TimeEntryView& e) { return entries::idOf(e) == entryId; });
        QVERIFY(it != list.end());
        // 3900 s, from 8:00 to the 9:05 idle start.
        QCOMPARE(it->timeEntry->duration.value_or(0), 65 * 60);
    }

    void thresholdRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        // The bounds 1 and 720 are accepted; 0, 721 and an empty field are refused.
        QTest::newRow("720") << QStringLiteral("720") << true;
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("721") << QStringLiteral("721") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void thresholdRange()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // The data tag names the file, so no row reads a value stored by another.
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("range-%1.json").arg(QTest::currentDataTag())));
        Toasts toasts;
        test::ToastRecorder shown(toasts);
        IdleThresholdDialog dialog(preferences, toasts);
        QSignalSpy saved(&dialog, &IdleThresholdDialog::saved);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Opens with the default of 10 minutes and the field focused.
        QCOMPARE(dialog.field()->text(), QStringLiteral("10"));
        QCOMPARE(QApplication::focusWidget(), dialog.field());
        dialog.field()->selectAll();
        QTest::keyClick(dialog.field(), Qt::Key_Backspace);
        // A letter and a point are typed after the digits; the field rejects both, so its text
        // stays the typed digits.
        QTest::keyClicks(dialog.field(), typed + QStringLiteral("x."));
        QCOMPARE(dialog.field()->text(), typed); // whole numbers only
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        // A refused value emits nothing, keeps the dialog open, stores nothing and shows one error
        // toast naming the allowed range.
        QCOMPARE(saved.size(), accepted ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(preferences.get(prefs::idleThresholdMinutes), accepted ? std::optional<QString>(typed) : std::nullopt);
        QCOMPARE(shown.seen(),
            accepted ? QStringList() : QStringList { "error: Enter a number of minutes between 1 and 720" });
    }

    void screenshots()
    {
        OpenPrompt open(
            m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("s.json")));
        // A second account in duration-only mode, for the three-button picture.
        OpenPrompt durationOnly(
            m_server.baseUrl(), QStringLiteral("duration@dorvik.test"), m_dir.filePath(QStringLiteral("d.json")));
        // Each theme is applied for one pass, and the dialogs are built inside it so they draw in
        // that theme.
        for (const bool dark : { false, true }) {
            test::Theme theme(dark);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (OpenPrompt* prompt : { &open, &durationOnly }) {
                IdlePromptDialog dialog(*prompt->prompt);
                dialog.show();
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                // "idle-prompt-3-" names the three-button variant.
                const QString name
                    = prompt == &open ? QStringLiteral("idle-prompt-") : QStringLiteral("idle-prompt-3-");
                const QString problems = test::shootAndCheck(&dialog, name + suffix, dark);
                QVERIFY2(problems.isEmpty(), qPrintable(problems));
                // A window colour with lightness under 128 confirms the dark palette, and one at
                // or above it the light palette.
                QCOMPARE(dialog.palette().color(QPalette::Window).lightness() < 128, dark);
                QCOMPARE(dialog.buttons().size(), prompt == &open ? 4 : 3);
                // Hidden before the next variant, so each picture shows one dialog.
                dialog.hide();
            }
            {
                Toasts toasts;
                // Reuses the first prompt's preference store; nothing is typed, so the field shows
                // what that store holds.
                IdleThresholdDialog dialog(open.preferences, toasts);
                dialog.show();
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                const QString problems = test::shootAndCheck(&dialog, QStringLiteral("idle-threshold-") + suffix, dark);
                QVERIFY2(problems.isEmpty(), qPrintable(problems));
                QCOMPARE(dialog.palette().color(QPalette::Window).lightness() < 128, dark);
            }
        }
    }

private:
    // One server for the whole class; the temporary directory holds each test's preference file.
    test::DevServerProcess m_server;
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestIdleDialogs)
#include "TestIdleDialogs.moc"
