// The idle prompt's question and the idle threshold dialog: texts, buttons per tenant, the keyboard
// paths (Tab, Enter, Escape), the busy state, the threshold's range, and pictures in both themes.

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
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

QStringList texts(const QList<QPushButton*>& buttons)
{
    QStringList list;
    for (const QPushButton* button : buttons)
        list.append(button->text());
    return list;
}

// A running timer of a signed-in user with an open idle prompt: idle from 9:05 AM for 65 minutes.
struct OpenPrompt {
    OpenPrompt(const QString& baseUrl, const QString& email, const QString& preferencesPath)
        : stack(baseUrl)
        , preferences(preferencesPath)
    {
        stack.bridge.registerCommand(QStringLiteral("idle_watch_set"), [](const CommandArgs&) { return QJsonValue(); });
        stack.signIn(email);
        tracker = std::make_unique<test::Tracker>(stack, stack.bridge, test::quietTiming());
        refData = std::make_unique<RefDataProvider>(stack.services, Clock::system(), test::quietTiming());
        QTRY_VERIFY_WITH_TIMEOUT(!(*tracker)->loading() && refData->settings(), 20'000);
        const QDateTime today = QDateTime(QDate::currentDate().addDays(-1), QTime(8, 0));
        test::await((*tracker)->startTimer(today));
        prompt = std::make_unique<IdlePrompt>(
            *tracker->provider, *refData, stack.hostApi, preferences, tracker->toasts);
        const QDateTime idleFrom(QDate::currentDate().addDays(-1), QTime(9, 5));
        prompt->onReturned({idleFrom.toMSecsSinceEpoch(), idleFrom.addSecs(65 * 60).toMSecsSinceEpoch()});
    }
    ~OpenPrompt()
    {
        prompt.reset();
        if ((*tracker)->running())
            test::await((*tracker)->stopTimer());
    }

    test::ServiceStack stack;
    PreferenceStore preferences;
    std::unique_ptr<test::Tracker> tracker;
    std::unique_ptr<RefDataProvider> refData;
    std::unique_ptr<IdlePrompt> prompt;
};

} // namespace

class TestIdleDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isStarted());
        QVERIFY(m_dir.isValid());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Four answers where start and end times are kept, three in duration-only mode; Tab walks them,
    // Escape keeps the time.
    void promptButtons_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("start and end times")
            << QStringLiteral("ada@dorvik.test")
            << QStringList{"Keep the time", "Discard 1h 05m and keep tracking", "End at 9:05 AM, start fresh",
                   "Stop timer at 9:05 AM"};
        QTest::newRow("duration only")
            << QStringLiteral("duration@dorvik.test")
            << QStringList{"Keep the time", "Discard 1h 05m and keep tracking", "Stop timer at 9:05 AM"};
    }
    void promptButtons()
    {
        QFETCH(QString, email);
        QFETCH(QStringList, buttons);
        OpenPrompt open(m_server.baseUrl(), email, m_dir.filePath(QStringLiteral("p.json")));
        QVERIFY(open.prompt->period());
        IdlePromptDialog dialog(*open.prompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("You were idle for 1h 05m"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
            QStringLiteral("No keyboard or mouse activity since 9:05 AM. The timer kept running."));
        QCOMPARE(texts(dialog.buttons()), buttons);
        if (QPushButton* split = dialog.findChild<QPushButton*>(QStringLiteral("endAtIdleStart"))) {
            QCOMPARE(split->toolTip(), QStringLiteral("Ends this entry at the idle start and begins a new one now, "
                                                      "keeping start/end times accurate"));
        }

        // Tab reaches every button in order and comes back round.
        QCOMPARE(QApplication::focusWidget(), dialog.buttons().first());
        for (int i = 1; i <= buttons.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dialog.buttons().at(i % buttons.size()));
        }

        // While an answer runs every button is off and Escape does nothing.
        Q_EMIT open.prompt->busyChanged(true);
        for (QPushButton* button : dialog.buttons())
            QVERIFY(!button->isEnabled());
        Q_EMIT open.prompt->busyChanged(false);

        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!open.prompt->period());
        QVERIFY(!dialog.isVisible());
        QVERIFY((*open.tracker)->running());
    }

    // Enter on a focused answer carries it out; the dialog closes with the prompt.
    void enterAnswers()
    {
        OpenPrompt open(m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("e.json")));
        const qint64 entryId = *entries::idOf(*(*open.tracker)->running());
        IdlePromptDialog dialog(*open.prompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPushButton* stop = dialog.findChild<QPushButton*>(QStringLiteral("stopAtIdleStart"));
        stop->setFocus();
        QTest::keyClick(stop, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10'000);
        QVERIFY(!(*open.tracker)->running());
        test::await((*open.tracker)->refreshEntries());
        const auto& list = (*open.tracker)->entries();
        const auto it = std::find_if(list.begin(), list.end(), [&](const TimeEntryView& e) { return entries::idOf(e) == entryId; });
        QVERIFY(it != list.end());
        QCOMPARE(it->timeEntry->duration.value_or(0), 65 * 60);
    }

    void thresholdRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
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
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("range-%1.json").arg(QTest::currentDataTag())));
        Toasts toasts;
        test::ToastRecorder shown(toasts);
        IdleThresholdDialog dialog(preferences, toasts);
        QSignalSpy saved(&dialog, &IdleThresholdDialog::saved);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.field()->text(), QStringLiteral("10"));
        QCOMPARE(QApplication::focusWidget(), dialog.field());
        dialog.field()->selectAll();
        QTest::keyClick(dialog.field(), Qt::Key_Backspace);
        QTest::keyClicks(dialog.field(), typed + QStringLiteral("x."));
        QCOMPARE(dialog.field()->text(), typed); // whole numbers only
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        QCOMPARE(saved.size(), accepted ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(preferences.get(prefs::idleThresholdMinutes), accepted ? std::optional<QString>(typed) : std::nullopt);
        QCOMPARE(shown.seen(), accepted ? QStringList() : QStringList{"error: Enter a number of minutes between 1 and 720"});
    }

    void screenshots()
    {
        OpenPrompt open(m_server.baseUrl(), QStringLiteral("ada@dorvik.test"), m_dir.filePath(QStringLiteral("s.json")));
        OpenPrompt durationOnly(
            m_server.baseUrl(), QStringLiteral("duration@dorvik.test"), m_dir.filePath(QStringLiteral("d.json")));
        for (const bool dark : {false, true}) {
            test::Theme theme(dark);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (OpenPrompt* prompt : {&open, &durationOnly}) {
                IdlePromptDialog dialog(*prompt->prompt);
                dialog.show();
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                const QString name = prompt == &open ? QStringLiteral("idle-prompt-") : QStringLiteral("idle-prompt-3-");
                const QString problems = test::shootAndCheck(&dialog, name + suffix, dark);
                QVERIFY2(problems.isEmpty(), qPrintable(problems));
                QCOMPARE(dialog.palette().color(QPalette::Window).lightness() < 128, dark);
                QCOMPARE(dialog.buttons().size(), prompt == &open ? 4 : 3);
                dialog.hide();
            }
            {
                Toasts toasts;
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
    test::DevServerProcess m_server;
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestIdleDialogs)
#include "TestIdleDialogs.moc"
