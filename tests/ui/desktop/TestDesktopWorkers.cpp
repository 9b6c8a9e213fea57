// The workers of the signed-in desktop: what the tray is told and when, the tray's start/stop and
// continue choices, and the global hotkey's registration against a host that can refuse or answer
// late. Timers run on the stand-in service; the host's tray and shortcut facility are recorded.

#include "host/HostBridge.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "tests/ui/tracking/TrackingFixture.h"
#include "ui/common/PreferenceStore.h"
#include "ui/desktop/HotkeyPreference.h"
#include "ui/desktop/HotkeyRegistration.h"
#include "ui/desktop/IdlePrompt.h"
#include "ui/desktop/LongTimerReminder.h"
#include "ui/desktop/ReminderPreferences.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/desktop/TrayMenuState.h"
#include "ui/desktop/TraySync.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimeFormats.h"

#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// Builds a finished entry view for the tray tests: the entry gets the given ids and notes, the
// project's name goes into the view's second field, and the view's last three fields stay empty.
TimeEntryView entry(qint64 id, std::optional<qint64> project, std::optional<qint64> task, std::optional<QString> notes,
    std::optional<QString> projectName = std::nullopt)
{
    TimeEntry e;
    e.id = id;
    e.projectId = project;
    e.taskId = task;
    e.notes = std::move(notes);
    // Set to false so tray::recentItems treats the entry as finished; the "a running entry is
    // skipped" row flips it to true on the returned view.
    e.isRunning = false;
    return TimeEntryView { e, std::move(projectName), {}, {}, {} };
}

// Flattens tray items into "id label" lines, keeping their order, so one QCOMPARE checks both the
// order and each field, and a failure prints readable text.
QStringList describe(const QList<TrayRecentItem>& items)
{
    QStringList lines;
    for (const TrayRecentItem& item : items)
        lines.append(QStringLiteral("%1 %2").arg(item.id).arg(item.label));
    return lines;
}

// The host side of the tray and the window, as far as these workers use it.
struct RecordingHost {
    explicit RecordingHost(HostBridge& bridge)
    {
        // Keeps each tray push whole, so tests can check running, title, status and recent, and
        // can also check that a key such as title is absent.
        bridge.registerCommand(QStringLiteral("tray_set_state"), [this](const CommandArgs& args) {
            pushes.append(args.raw());
            return QJsonValue();
        });
        // Records window calls by their full plugin name, so a test can compare the exact order
        // show, unminimize, set_focus.
        for (const char* command : { "show", "unminimize", "set_focus" }) {
            const QString name = QStringLiteral("plugin:window|%1").arg(QLatin1StringView(command));
            bridge.registerCommand(name, [this, name](const CommandArgs&) {
                windowCalls.append(name);
                return QJsonValue();
            });
        }
        // Records each arming in seconds; the tests read 0 as the retiring or disarming value.
        bridge.registerCommand(QStringLiteral("idle_watch_set"), [this](const CommandArgs& args) {
            armed.append(args.requireU64(QStringLiteral("thresholdSeconds")));
            return QJsonValue();
        });
        // The window always reports itself hidden and unfocused to any worker that asks.
        for (const char* query : { "plugin:window|is_visible", "plugin:window|is_focused" })
            bridge.registerCommand(QLatin1StringView(query), [](const CommandArgs&) { return QJsonValue(false); });
        // Notification permission is always reported as granted, and every notify call is
        // recorded.
        bridge.registerCommand(QStringLiteral("plugin:notification|is_permission_granted"),
            [](const CommandArgs&) { return QJsonValue(true); });
        bridge.registerCommand(QStringLiteral("plugin:notification|notify"), [this](const CommandArgs& args) {
            // Stored as "title | body", the same shape the body lambda in longTimerReminders
            // builds.
            notifications.append(args.requireString(QStringLiteral("title")) + QStringLiteral(" | ")
                + args.requireString(QStringLiteral("body")));
            return QJsonValue();
        });
    }
    QList<QJsonObject> pushes;
    QStringList windowCalls;
    QList<quint64> armed;
    QStringList notifications;
};

// A signed-in user's tracking and reference data on the stand-in service, with the host recorded.
struct SignedIn {
    // Members are built in declaration order. The comma expression signs in before RecordingHost
    // registers its handlers and before the tracker and reference data are made; the extra
    // parentheses make it a single argument.
    SignedIn(const QString& baseUrl, const QString& email, const Clock& clock = Clock::system(),
        const Timing& timing = test::quietTiming())
        : stack(baseUrl, clock)
        , host((stack.signIn(email), stack.bridge))
        , tracker(stack, stack.bridge, timing, clock)
        , refData(stack.services, clock, timing)
    {
    }
    // Tests poll this with a timeout before creating any worker: both providers must have finished
    // loading and the settings must have arrived.
    bool ready() const { return !tracker->loading() && !refData.loading() && refData.settings(); }

    // Declared first because every member after it is built from this stack or its bridge.
    test::ServiceStack stack;
    RecordingHost host;
    test::Tracker tracker;
    RefDataProvider refData;
};

// A global-shortcut facility that holds what it registered, refuses combinations "another app" holds,
// and can keep its answers back until released.
struct ShortcutHost {
    // Each command records the request at once but answers through answer(), so a test can hold
    // every reply and release them later in request order; press() sends events to the channel
    // that a successful register stored.
    explicit ShortcutHost(HostBridge& b)
        : bridge(b)
    {
        bridge.registerAsyncCommand(QStringLiteral("plugin:global-shortcut|is_registered"),
            [this](const CommandArgs& args, CommandReply reply) {
                // Membership is looked up when the reply is given, not when the request arrives,
                // so a held query reflects the state at release.
                const QString shortcut = args.requireString(QStringLiteral("shortcut"));
                answer([this, shortcut, reply] { reply.resolve(registered.contains(shortcut)); });
            });
        bridge.registerAsyncCommand(
            QStringLiteral("plugin:global-shortcut|register"), [this](const CommandArgs& args, CommandReply reply) {
                // Only the first element of the shortcuts array is read. The call is logged before
                // the answer, so calls shows the worker's requests in order even while replies are
                // held.
                const QString shortcut = args.raw().value(QStringLiteral("shortcuts")).toArray().at(0).toString();
                const quint64 channel = args.requireU64(QStringLiteral("handler"));
                calls.append(QStringLiteral("register ") + shortcut);
                answer([this, shortcut, channel, reply] {
                    // A combination that is already registered is refused like one another app
                    // holds, so a second register of the same text fails rather than replacing the
                    // channel.
                    if (taken.contains(shortcut) || registered.contains(shortcut)) {
                        reply.reject(QStringLiteral("%1 is held by another application").arg(shortcut));
                        return;
                    }
                    // The handler channel is kept so press() can route events to the worker that
                    // registered.
                    registered.insert(shortcut, channel);
                    reply.resolve(QJsonValue());
                });
            });
        bridge.registerAsyncCommand(
            QStringLiteral("plugin:global-shortcut|unregister"), [this](const CommandArgs& args, CommandReply reply) {
                const QString shortcut = args.raw().value(QStringLiteral("shortcuts")).toArray().at(0).toString();
                calls.append(QStringLiteral("unregister ") + shortcut);
                answer([this, shortcut, reply] {
                    // Removing is done whether the shortcut was present or not, and always
                    // resolves.
                    registered.remove(shortcut);
                    reply.resolve(QJsonValue());
                });
            });
    }

    // Runs the reply at once, or queues it while holding is set; queued replies keep their request
    // order.
    void answer(std::function<void()> act)
    {
        if (holding)
            held.append(std::move(act));
        else
            act();
    }
    // holding is cleared before the queue runs, so replies to requests triggered during the
    // release go straight through; std::exchange leaves held empty once every queued reply has
    // run.
    void release()
    {
        holding = false;
        for (auto& act : std::exchange(held, {}))
            act();
    }
    // Sends a Pressed and then a Released event with id 1. A shortcut that is not registered gets
    // QHash's default channel 0. The tests count one call per press, which means the worker must
    // act on Pressed only.
    void press(const QString& shortcut)
    {
        for (const char* state : { "Pressed", "Released" }) {
            bridge.sendToChannel(registered.value(shortcut),
                QJsonObject { { "shortcut", shortcut }, { "id", 1 }, { "state", QLatin1StringView(state) } });
        }
    }

    HostBridge& bridge;
    QHash<QString, quint64> registered; // shortcut → channel
    // Combinations refused as held by another app; hotkeyRefused fills it before the registration
    // is made.
    QSet<QString> taken;
    QStringList calls;
    // While true, replies queue in held; it must be set before the registration is built for the
    // first query to be held.
    bool holding = false;
    QList<std::function<void()>> held;
};

} // namespace

// Qt Test runs the slots in declaration order; all of them share the dev server and the temporary
// directory below, so each test that writes preferences uses its own file name.
class TestDesktopWorkers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Aborts the whole run early if the shared server did not start or the temporary directory
    // could not be made, since every test needs one of them.
    void initTestCase()
    {
        QVERIFY(m_server.isStarted());
        QVERIFY(m_dir.isValid());
    }

    void shortening_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        const QString forty(40, QLatin1Char('d'));
        const QString thirtyFour(34, QLatin1Char('d'));
        // Over the limit, the text keeps length − 1 characters plus "…": 40 d's become 33 d's and
        // the ellipsis, 34 characters in all. Exactly 34 passes unchanged.
        QTest::newRow("40 characters to 34") << forty << 34 << QString(33, QLatin1Char('d')) + QChar(0x2026);
        QTest::newRow("34 characters unchanged") << thirtyFour << 34 << thirtyFour;
        QTest::newRow("empty") << QString() << 34 << QString();
        // A character outside the basic plane is never cut in half.
        QTest::newRow("surrogate pair at the cut") << QStringLiteral("abc😀def") << 5 << QStringLiteral("abc…");
    }
    // Each data row runs once: the text is shortened to length and compared with expected.
    void shortening()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(QString, expected);
        QCOMPARE(tray::shortened(text, length), expected);
    }

    void recentItems_data()
    {
        QTest::addColumn<QList<TimeEntryView>>("entries");
        QTest::addColumn<QStringList>("items");
        // Newest first. Entries 5 and 4 match on project, task and notes, so only 5 stays. Entry 3
        // differs in notes and entry 2 in task, so both stay. Entry 1, a fourth distinct one, is
        // left out, so this list stops at three.
        QTest::newRow("five entries, the newest two alike")
            << QList<TimeEntryView> { entry(5, 1, 2, QStringLiteral("Design")),
                   entry(4, 1, 2, QStringLiteral("Design")), entry(3, 1, 2, QStringLiteral("Review")),
                   entry(2, 1, std::nullopt, QStringLiteral("Design")), entry(1, 7, 8, QStringLiteral("Call")) }
            << QStringList { "5 Design", "3 Review", "2 Design" };
        // "Design " and "Design" are different keys because notes compare as stored, yet both are
        // labelled "Design" after trimming; absent notes are labelled "No description".
        QTest::newRow("descriptions are keys as stored, labels trimmed")
            << QList<TimeEntryView> { entry(3, 1, 2, QStringLiteral("Design ")),
                   entry(2, 1, 2, QStringLiteral("Design")), entry(1, 1, 2, std::nullopt) }
            << QStringList { "3 Design", "2 Design", "1 No description" };
        // Whitespace-only notes fall back to the project's name. An empty name falls back again,
        // to "No description".
        QTest::newRow("blank description: the project's name, else No description")
            << QList<TimeEntryView> { entry(2, 1, std::nullopt, QStringLiteral("   "), QStringLiteral("Acme")),
                   entry(1, 2, std::nullopt, QString(), QStringLiteral("")) }
            << QStringList { "2 Acme", "1 No description" };
        // Labels follow the same rule as shortened at 34: 40 x's give 33 x's and the ellipsis.
        QTest::newRow("long description shortened to 34")
            << QList<TimeEntryView> { entry(1, std::nullopt, std::nullopt, QString(40, QLatin1Char('x'))) }
            << QStringList { QStringLiteral("1 ") + QString(33, QLatin1Char('x')) + QChar(0x2026) };
        // entry() always builds a finished entry, so the running flag is set on the copy
        // afterwards.
        TimeEntryView running = entry(9, 1, 2, QStringLiteral("Now"));
        running.timeEntry->isRunning = true;
        QTest::newRow("a running entry is skipped")
            << QList<TimeEntryView> { running, entry(8, 1, 2, QStringLiteral("Before")) } << QStringList { "8 Before" };
    }
    // Each row's recent items are reduced to "id label" lines and compared with the expected list.
    void recentItems()
    {
        QFETCH(QList<TimeEntryView>, entries);
        QFETCH(QStringList, items);
        QCOMPARE(describe(tray::recentItems(entries)), items);
    }

    void trayTexts_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<std::optional<QString>>("project");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("status");
        using OptText = std::optional<QString>;
        // 65·60 + 59 = 3959 s shows as " 1:05": hours and minutes with a leading space, and the 59
        // s are dropped, not rounded up. The status joins the project and the time with an em
        // dash.
        QTest::newRow("65 minutes on a known project")
            << true << qint64(65 * 60 + 59) << OptText(QStringLiteral("Website redesign")) << OptText(" 1:05")
            << QStringLiteral("Tracking Website redesign — 1:05");
        QTest::newRow("no known project")
            << true << qint64(12 * 60) << OptText() << OptText(" 0:12") << QStringLiteral("Tracking — 0:12");
        // A project name is cut at 24: "Quarterly infrastructur" keeps 23 characters, and the
        // ellipsis makes 24.
        QTest::newRow("project name shortened to 24")
            << true << qint64(0) << OptText(QStringLiteral("Quarterly infrastructure review")) << OptText(" 0:00")
            << QStringLiteral("Tracking Quarterly infrastructur… — 0:00");
        // Stopped: no title at all, and a fixed status text.
        QTest::newRow("not running") << false << qint64(0) << OptText() << OptText()
                                     << QStringLiteral("No timer running");
    }
    // stateFor gets an empty fourth argument. status is compared as an optional because the state
    // holds it as one, even though every row expects a value.
    void trayTexts()
    {
        QFETCH(bool, running);
        QFETCH(qint64, elapsed);
        QFETCH(std::optional<QString>, project);
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, status);
        const TrayState state = tray::stateFor(running, elapsed, project, {});
        QCOMPARE(state.running, running);
        QCOMPARE(state.title, title);
        QCOMPARE(state.status, std::optional<QString>(status));
    }

    // Pushes on mount, on a start, on each new whole minute and on a stop; the tray's choices start,
    // stop and continue timers on the service.
    void trayFollowsTheTimer()
    {
        // Each piece is built by hand here because the tracker needs the manual clock; the
        // SignedIn helper would give it the system clock.
        test::ServiceStack stack(m_server.baseUrl());
        stack.signIn(QStringLiteral("grace@dorvik.test"));
        RecordingHost host(stack.bridge);
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        Timing timing = test::quietTiming();
        // A 10 ms elapsed tick lets the tray re-check often while the test moves the manual clock.
        timing.elapsedTick = 10ms;
        test::Tracker tracker(stack, stack.bridge, timing, clock);
        RefDataProvider refData(stack.services, clock, timing);
        QTRY_VERIFY_WITH_TIMEOUT(!tracker->loading() && !refData.loading(), 20'000);

        // The toggle is made first because TraySync takes it; creating the sync pushes a first
        // state with no title.
        StartStopToggle toggle(*tracker.provider, refData, tracker.toasts, stack.hostApi);
        TraySync sync(*tracker.provider, refData, stack.hostApi, toggle);
        QTRY_COMPARE(host.pushes.size(), 1);
        QCOMPARE(host.pushes[0].value("running").toBool(), false);
        QCOMPARE(host.pushes[0].value("status").toString(), QStringLiteral("No timer running"));
        QVERIFY(!host.pushes[0].contains("title"));

        // Emitted on the bridge as the host would send the tray's Start/Stop choice.
        stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
        QTRY_VERIFY_WITH_TIMEOUT(tracker->running().has_value(), 10'000);
        QTRY_COMPARE(host.pushes.last().value("running").toBool(), true);
        QCOMPARE(host.pushes.last().value("title").toString(), QStringLiteral(" 0:00"));
        QCOMPARE(host.pushes.last().value("status").toString(), QStringLiteral("Tracking — 0:00"));
        // Counted here so the minute checks below compare against the pushes made after the start.
        const qsizetype afterStart = host.pushes.size();

        // Seconds tick without a push; the first whole minute pushes once.
        clock.advanceMs(30'000);
        // About ten ticks run in 100 ms. At 30 s the shown minute has not changed, so none of them
        // may push.
        QTest::qWait(100);
        QCOMPARE(host.pushes.size(), afterStart);
        // 30 s + 31 s = 61 s, the first whole minute, which pushes once with " 0:01".
        clock.advanceMs(31'000);
        QTRY_COMPARE(host.pushes.size(), afterStart + 1);
        QCOMPARE(host.pushes.last().value("title").toString(), QStringLiteral(" 0:01"));
        // A further wait shows that later ticks within the same minute do not push again.
        QTest::qWait(100);
        QCOMPARE(host.pushes.size(), afterStart + 1);

        // Read before stopping, because the running entry is cleared by the stop.
        const qint64 firstId = *tracker->running()->timeEntry->id;
        stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
        QTRY_VERIFY_WITH_TIMEOUT(!tracker->running().has_value(), 10'000);
        // Polled because the push that follows the stop arrives later; the stopped entry shows up
        // among the recent items with the default label.
        QTRY_VERIFY(host.pushes.last().value("recent").toArray().contains(
            QJsonObject { { "id", firstId }, { "label", "No description" } }));
        QCOMPARE(host.pushes.last().value("running").toBool(), false);

        // Continue carries the entry's id and starts a new entry, so the running id differs from
        // firstId.
        stack.bridge.emitEvent(QStringLiteral("tray:continue"), firstId);
        QTRY_VERIFY_WITH_TIMEOUT(tracker->running().has_value(), 10'000);
        QVERIFY(*tracker->running()->timeEntry->id != firstId);
        // Stops the timer so the shared server holds no running timer for later tests, then checks
        // that no error toast was recorded during the whole run.
        test::await(tracker->stopTimer());
        QVERIFY(tracker.recorder.seen().filter(QStringLiteral("error:")).isEmpty());
    }

    // A tenant that requires a project: the tray's stop brings the window forward, says what is
    // missing and leaves the timer running.
    void stopRefusedWithoutRequiredField()
    {
        // This tenant requires a project to stop a timer.
        test::ServiceStack stack(m_server.baseUrl());
        stack.signIn(QStringLiteral("strict@dorvik.test"));
        RecordingHost host(stack.bridge);
        const Timing timing = test::quietTiming();
        test::Tracker tracker(stack, stack.bridge, timing);
        RefDataProvider refData(stack.services, Clock::system(), timing);
        QTRY_VERIFY_WITH_TIMEOUT(!tracker->loading() && !refData.loading() && refData.settings(), 20'000);
        StartStopToggle toggle(*tracker.provider, refData, tracker.toasts, stack.hostApi);
        TraySync sync(*tracker.provider, refData, stack.hostApi, toggle);

        // Started directly on the tracker, so only the stop goes through the tray.
        test::await(tracker->startTimer());
        QVERIFY(tracker->running());
        stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
        // The tray's stop is refused before any request, with exactly one error toast.
        QTRY_COMPARE(tracker.recorder.seen(), QStringList { "error: Project is required to stop the timer" });
        QCOMPARE(host.windowCalls,
            QStringList({ "plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus" }));
        QVERIFY(tracker->running());
        // Zero stop requests proves the refusal happened on the client side.
        QCOMPARE(stack.recorder.count(QStringLiteral("TimeEntries/StopTimeEntry")), 0);
    }

    // Registered at once; each press (not the release) reaches the worker; going away unregisters.
    void hotkeyRegisteredWhileItLives()
    {
        // A bare bridge without the service: only the shortcut facility answers. A fresh
        // preference file means the default combination is used.
        HostBridge bridge;
        HostApi api(bridge);
        ShortcutHost host(bridge);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("live.json")));
        Toasts toasts;
        int presses = 0;
        // Held in a unique_ptr so the test can destroy it at the end and check the unregistering;
        // the callback counts presses.
        auto registration = std::make_unique<HotkeyRegistration>(api, preferences, toasts, [&presses] { ++presses; });
        QSignalSpy settled(registration.get(), &HotkeyRegistration::settled);
        // settled carries true when the combination took hold.
        QVERIFY(settled.wait());
        QCOMPARE(settled.takeFirst().at(0).toBool(), true);
        QVERIFY(registration->isActive());
        QCOMPARE(host.registered.keys(), QStringList { "CmdOrCtrl+Shift+Space" });

        host.press(QStringLiteral("CmdOrCtrl+Shift+Space"));
        // Compared at once without waiting, so the press reaches the callback within press().
        QCOMPARE(presses, 1);

        // A new combination: the old one goes first, then the new one is registered.
        hotkey::write(preferences, QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(settled.wait());
        QCOMPARE(host.registered.keys(), QStringList { "Ctrl+Alt+K" });
        host.press(QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(presses, 2);
        // Saving the same combination again changes nothing.
        host.calls.clear();
        hotkey::write(preferences, QStringLiteral("Ctrl+Alt+K"));
        QTest::qWait(50);
        QVERIFY(host.calls.isEmpty());

        registration.reset();
        // Polled, since the unregister answer can arrive after reset() returns.
        QTRY_VERIFY(host.registered.isEmpty());
    }

    // Refusals: the default fails quietly, any other text (even one that reads like the default)
    // tells the user which combination could not be set.
    void hotkeyRefused_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("toasts");
        // An empty value means nothing is written, so the built-in default is tried and its
        // refusal makes no toast.
        QTest::newRow("default") << QString() << QStringList();
        // Stored text is not compared by meaning: "Ctrl+Shift+Space" differs from
        // "CmdOrCtrl+Shift+Space", so its refusal is shown to the user.
        QTest::newRow("recorded default") << QStringLiteral("Ctrl+Shift+Space")
                                          << QStringList { "error: Couldn't set Ctrl+Shift+Space — another app may be "
                                                           "using it. Pick a different shortcut." };
        QTest::newRow("another") << QStringLiteral("Cmd+Alt+F5")
                                 << QStringList {
                                        "error: Couldn't set Cmd+Alt+F5 — another app may be using it. Pick a "
                                        "different shortcut."
                                    };
    }
    void hotkeyRefused()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, toasts);
        HostBridge bridge;
        HostApi api(bridge);
        ShortcutHost host(bridge);
        // All three combinations are refused, so every row fails to register.
        host.taken = { QStringLiteral("CmdOrCtrl+Shift+Space"), QStringLiteral("Ctrl+Shift+Space"),
            QStringLiteral("Cmd+Alt+F5") };
        // One file per data row, named by its tag, so a value stored in one row cannot carry over
        // into the next.
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("refused-%1.json").arg(QTest::currentDataTag())));
        if (!stored.isEmpty())
            hotkey::write(preferences, stored);
        Toasts toastModel;
        test::ToastRecorder shown(toastModel);
        test::LogRecorder log;
        HotkeyRegistration registration(api, preferences, toastModel, [] {});
        QSignalSpy settled(&registration, &HotkeyRegistration::settled);
        QVERIFY(settled.wait());
        // A refusal settles with false, leaves the registration inactive, and logs one warning
        // that names the combination the preference reads back, the default in the first row.
        QCOMPARE(settled.takeFirst().at(0).toBool(), false);
        QVERIFY(!registration.isActive());
        QCOMPARE(log.count(Log::Level::Warning,
                     QStringLiteral("Could not register global hotkey ") + hotkey::read(preferences)),
            1);
        QCOMPARE(shown.seen(), toasts);
    }

    // A combination changed while the host has not answered yet: the retired one never registers
    // and ends unregistered; only the newest holds.
    void hotkeyChangedWhileRegistering()
    {
        HostBridge bridge;
        HostApi api(bridge);
        ShortcutHost host(bridge);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("late.json")));
        Toasts toasts;
        // Set before the registration exists, so even its first query waits.
        host.holding = true;
        HotkeyRegistration registration(api, preferences, toasts, [] {});
        // The default's is_registered query is held and unanswered.
        QTRY_COMPARE(host.held.size(), 1); // is_registered of the default, unanswered
        hotkey::write(preferences, QStringLiteral("Ctrl+Alt+J"));
        // The spy is made after the change; that is early enough because no reply has run yet, so
        // settled cannot have fired.
        QSignalSpy settled(&registration, &HotkeyRegistration::settled);
        // The change has queued at least one more request behind the first.
        QTRY_VERIFY(host.held.size() >= 2);
        // Releasing runs the held replies in request order.
        host.release();
        QVERIFY(settled.wait());
        QTRY_COMPARE(host.registered.keys(), QStringList { "Ctrl+Alt+J" });
        // The retired default never reached a register call, so it never held the shortcut.
        QVERIFY(!host.calls.contains(QStringLiteral("register CmdOrCtrl+Shift+Space")));
        // Only one settle is reported, for the newest combination, and it succeeded.
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(0).toBool(), true);
    }

    // Armed with the threshold in seconds only while a timer runs and no prompt is open; every change
    // first retires the previous arming with 0; sign-out disarms.
    void idleWatcherArming()
    {
        // Uses the system clock and the shared server; the preference file is fresh, so the
        // threshold starts at its default.
        SignedIn user(m_server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("arming.json")));
        Toasts toasts;
        QList<quint64>& armed = user.host.armed;
        auto prompt = std::make_unique<IdlePrompt>(
            *user.tracker.provider, user.refData, user.stack.hostApi, preferences, toasts);
        // With no timer running, creating the prompt arms with 0 only.
        QTRY_COMPARE(armed, QList<quint64> { 0 });

        test::await(user.tracker->startTimer());
        // A start retires with 0 and then arms with 600, which is the default 10 minutes in
        // seconds.
        QTRY_COMPARE(armed, (QList<quint64> { 0, 0, 600 }));
        // A threshold of 0 means off: retire with 0, then 0 again because nothing is armed.
        idleThreshold::write(preferences, 0);
        QTRY_COMPARE(armed.mid(3), (QList<quint64> { 0, 0 }));
        idleThreshold::write(preferences, 5);
        // 5 minutes arms with 300, again after a retiring 0.
        QTRY_COMPARE(armed.mid(5), (QList<quint64> { 0, 300 }));

        // A return opens the prompt and disarms; a second return meanwhile is ignored.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A return with 60 s of idle opens the prompt at once, so period() is checked without
        // waiting.
        user.stack.bridge.emitEvent(QStringLiteral("idle:returned"),
            QJsonObject { { "idleStartedAtMs", now - 60'000 }, { "returnedAtMs", now } });
        QVERIFY(prompt->period());
        // An open prompt disarms: a retiring 0 and then 0.
        QTRY_COMPARE(armed.mid(7), (QList<quint64> { 0, 0 }));
        const IdlePeriod first = *prompt->period();
        user.stack.bridge.emitEvent(QStringLiteral("idle:returned"),
            QJsonObject { { "idleStartedAtMs", now - 10'000 }, { "returnedAtMs", now } });
        // The second return, with only 10 s idle, leaves the open period unchanged.
        QCOMPARE(prompt->period()->idleStartedAt, first.idleStartedAt);
        prompt->keepTime();
        QVERIFY(!prompt->period());
        // Keeping the time closes the prompt and arms with 300 again.
        QTRY_COMPARE(armed.mid(9), (QList<quint64> { 0, 300 }));

        test::await(user.tracker->stopTimer());
        // Stopping the timer disarms.
        QTRY_COMPARE(armed.mid(11), (QList<quint64> { 0, 0 }));
        // A stored threshold far beyond any real one still arms with a number the host reads.
        test::await(user.tracker->startTimer());
        // The raw preference is written and the change announced by hand, bypassing
        // idleThreshold::write, to store a value no writer would produce.
        preferences.set(QStringLiteral("dorvik.idleThresholdMinutes"), QStringLiteral("1e300"));
        preferences.announce(QStringLiteral("dorvik:idle-threshold-changed"));
        // The arming is capped at 2^53, the largest integer a JSON double holds exactly.
        QTRY_COMPARE(armed.last(), quint64(1) << 53);
        prompt.reset();
        // Destroying the prompt disarms with 0.
        QTRY_COMPARE(armed.last(), quint64(0));
        test::await(user.tracker->stopTimer());
    }

    // Each answer of the prompt, checked in what the service then holds. The timer ran 30 minutes,
    // of which the last 20 without input.
    void idlePromptAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("keep") << QStringLiteral("keep");
        QTest::newRow("discard") << QStringLiteral("discard");
        QTest::newRow("end at, start fresh") << QStringLiteral("split");
        QTest::newRow("stop at") << QStringLiteral("stop");
    }
    // Notes are set to "Idle <answer>" so the entry a split starts can be recognised by the notes
    // it carries over. 30 − 20 gives 10 minutes of worked time before the idle period.
    void idlePromptAnswers()
    {
        QFETCH(QString, answer);
        SignedIn user(m_server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("answers.json")));
        Toasts toasts;
        IdlePrompt prompt(*user.tracker.provider, user.refData, user.stack.hostApi, preferences, toasts);
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime started = now.addSecs(-30 * 60);
        const QDateTime idleFrom = now.addSecs(-20 * 60);
        user.tracker->setDraft(
            { .projectId = {}, .taskId = {}, .notes = QStringLiteral("Idle ") + answer, .tagIds = {} });
        test::await(user.tracker->startTimer(started));
        const qint64 entryId = *entries::idOf(*user.tracker->running());
        prompt.onReturned({ idleFrom.toMSecsSinceEpoch(), now.toMSecsSinceEpoch() });
        QVERIFY(prompt.period());
        // 20 minutes of idle, 1200 s.
        QCOMPARE(prompt.period()->seconds(), 20 * 60);

        QSignalSpy busy(&prompt, &IdlePrompt::busyChanged);
        if (answer == QLatin1StringView("keep"))
            prompt.keepTime();
        else if (answer == QLatin1StringView("discard"))
            test::await(prompt.discardIdleTime());
        else if (answer == QLatin1StringView("split"))
            test::await(prompt.endAtIdleStartAndStartFresh());
        else
            test::await(prompt.stopAtIdleStart());
        QVERIFY(!prompt.period());
        QVERIFY(!prompt.isBusy());
        // The three answers that call the service report busy on and then off; keep changes
        // nothing on the service and emits nothing.
        QCOMPARE(busy.size(), answer == QLatin1StringView("keep") ? 0 : 2);

        // What the service holds now.
        test::await(user.tracker->pollRunningEntry());
        test::await(user.tracker->refreshEntries());
        const auto& running = user.tracker->running();
        // Finds the original entry among the listed ones by id; nullopt if it is not there.
        const auto stoppedEntry = [&]() -> std::optional<TimeEntry> {
            for (const TimeEntryView& view : user.tracker->entries()) {
                if (entries::idOf(view) == entryId)
                    return view.timeEntry;
            }
            return std::nullopt;
        };
        const auto secondsBetween = [](const QDateTime& a, const QDateTime& b) { return a.secsTo(b); };
        if (answer == QLatin1StringView("keep") || answer == QLatin1StringView("discard")) {
            QVERIFY(running);
            QCOMPARE(entries::idOf(*running), entryId);
            const qint64 moved = secondsBetween(started, *entries::startOf(*running));
            // Keep leaves the start as it was; discard moves it forward by the 1200 idle seconds
            // on the same entry.
            QCOMPARE(moved, answer == QLatin1StringView("keep") ? 0 : 20 * 60);
        } else {
            const std::optional<TimeEntry> stopped = stoppedEntry();
            QVERIFY(stopped);
            // Split and stop end the original entry at the idle start: 10 minutes, 600 s.
            QCOMPARE(stopped->duration.value_or(-1), 10 * 60);
            if (answer == QLatin1StringView("split")) {
                QVERIFY(running);
                QVERIFY(entries::idOf(*running) != entryId);
                QCOMPARE(running->timeEntry->notes, std::optional<QString>(QStringLiteral("Idle split")));
                // The fresh entry has a new id, the carried notes, and starts within a minute of
                // now.
                QVERIFY(qAbs(secondsBetween(now, *entries::startOf(*running))) < 60);
            } else {
                QVERIFY(!running);
            }
        }
        // Leaves no running timer on the shared server.
        if (user.tracker->running())
            test::await(user.tracker->stopTimer());
    }

    // Answers that met something else on their way: a stop from the tray still in flight, a service
    // that fails, a stop that went through but whose end did not follow, a field the tenant requires.
    // None is taken as done when it was not: the prompt stays with what is left, or closes only
    // because its entry is gone. The timer ran 30 minutes, the last 20 without input.
    void idleAnswersMeetingTrouble_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QStringList>("toasts");
        // The expected text may hold %1, which the test fills with the idle start time.
        QTest::addColumn<QString>("unfinished"); // the prompt's text afterwards, or empty
        const QString ada = QStringLiteral("ada@dorvik.test");
        const QString strict = QStringLiteral("strict@dorvik.test");
        const QString inFlight = QStringLiteral("tray stop in flight");
        const QStringList none;
        // A tray stop in flight makes any answer stand aside without a toast.
        for (const char* answer : { "discard", "split", "stop" })
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1StringView(answer), inFlight)))
                << ada << QString::fromLatin1(answer) << inFlight << none << QString();
        QTest::newRow("discard, service fails")
            << ada << QStringLiteral("discard") << QStringLiteral("service fails")
            << QStringList { "error: An internal error occurred during your request!" } << QString();
        // %1 is filled later with the spaced time of day of the idle start.
        const QString notEnded = QStringLiteral("Timer stopped, but it could not be ended at %1");
        for (const char* answer : { "split", "stop" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, the end fails after the stop").arg(QLatin1StringView(answer))))
                << ada << QString::fromLatin1(answer) << QStringLiteral("fails after the stop")
                << QStringList { QStringLiteral("error: ") + notEnded } << notEnded;
            QTest::newRow(qPrintable(QStringLiteral("%1, a required field missing").arg(QLatin1StringView(answer))))
                << strict << QString::fromLatin1(answer) << QStringLiteral("required field missing")
                << QStringList { "error: Project is required to stop the timer" } << QString();
        }
        // The empty answer is never used; this row ends early in the test.
        QTest::newRow("tray toggled twice before the start returns")
            << ada << QString() << QStringLiteral("start in flight") << none << QString();
    }
    void idleAnswersMeetingTrouble()
    {
        QFETCH(QString, email);
        QFETCH(QString, answer);
        QFETCH(QString, trouble);
        QFETCH(QStringList, toasts);
        QFETCH(QString, unfinished);
        const QString startRoute = QStringLiteral("TimeEntries/CreateAndStartTimeEntry");
        const QString stopRoute = QStringLiteral("TimeEntries/StopTimeEntry");
        const QString editRoute = QStringLiteral("TimeEntries/CreateOrEdit");
        // A server of its own, because some rows switch it to failing and restart it; the shared
        // one stays untouched.
        test::RestartableServer server;
        QVERIFY(server.isStarted());
        SignedIn user(server.baseUrl, email);
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        test::RecordingTransport& sent = user.stack.recorder;
        // The toggle, the tray and the prompt all report through the tracker's toasts, so one
        // recorder sees every toast.
        StartStopToggle toggle(*user.tracker.provider, user.refData, user.tracker.toasts, user.stack.hostApi);
        TraySync tray(*user.tracker.provider, user.refData, user.stack.hostApi, toggle);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("trouble.json")));
        IdlePrompt prompt(*user.tracker.provider, user.refData, user.stack.hostApi, preferences, user.tracker.toasts);

        // The start request is held while a second toggle arrives; that toggle is ignored, so one
        // start and no stop are sent and the timer ends up running.
        if (trouble == QLatin1StringView("start in flight")) {
            sent.holdNext(startRoute);
            user.stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
            QTRY_COMPARE(sent.heldCount(), 1);
            user.stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
            sent.release();
            QTRY_VERIFY_WITH_TIMEOUT(user.tracker->running() && !user.tracker->isBusy(), 10'000);
            QCOMPARE(sent.count(startRoute), 1);
            QCOMPARE(sent.count(stopRoute), 0);
            test::await(user.tracker->stopTimer());
            return;
        }

        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime started = now.addSecs(-30 * 60);
        const QDateTime idleFrom = now.addSecs(-20 * 60);
        // Only the ada rows set the notes that the split's new entry is checked for.
        if (email == QLatin1StringView("ada@dorvik.test"))
            user.tracker->setDraft(
                { .projectId = {}, .taskId = {}, .notes = QStringLiteral("Idle ") + answer, .tagIds = {} });
        test::await(user.tracker->startTimer(started));
        const qint64 entryId = *entries::idOf(*user.tracker->running());
        // Kept so the tests can check that a refused or failed answer leaves the start unchanged.
        const qint64 startMs = entries::startOf(*user.tracker->running())->toMSecsSinceEpoch();
        prompt.onReturned({ idleFrom.toMSecsSinceEpoch(), now.toMSecsSinceEpoch() });
        QVERIFY(prompt.period());
        // Cleared so the request counts below cover only what the answer and the tray send.
        sent.clear();
        // Returns the task for the row's answer; any answer other than discard or split means
        // stop.
        const auto give = [&] {
            if (answer == QLatin1StringView("discard"))
                return prompt.discardIdleTime();
            if (answer == QLatin1StringView("split"))
                return prompt.endAtIdleStartAndStartFresh();
            return prompt.stopAtIdleStart();
        };

        if (trouble == QLatin1StringView("tray stop in flight")) {
            // The tray's stop request is held, which keeps the tracker busy; the prompt reports
            // busy too.
            sent.holdNext(stopRoute);
            user.stack.bridge.emitEvent(QStringLiteral("tray:start-stop"), QJsonValue());
            QTRY_COMPARE(sent.heldCount(), 1);
            QVERIFY(prompt.isBusy());
            // Started while the tray's stop is held: it sends nothing, and the question stays
            // open.
            QCoro::Task<> given = give();
            // Not taken, and not taken as done: nothing sent, the prompt still asks.
            QVERIFY(prompt.period());
            QCOMPARE(sent.routes(), QStringList { stopRoute });
            sent.release();
            // Once released, the tray's stop removes the entry, which closes the prompt, and no
            // edit or start follows.
            test::await(std::move(given));
            QTRY_VERIFY_WITH_TIMEOUT(!user.tracker->running() && !user.tracker->isBusy(), 10'000);
            // The tray's stop won: its entry is gone, so is the question.
            QVERIFY(!prompt.period());
            QCOMPARE(sent.count(stopRoute), 1);
            QCOMPARE(sent.count(editRoute), 0);
            QCOMPARE(sent.count(startRoute), 0);
        } else if (trouble == QLatin1StringView("fails after the stop")) {
            // The stop request is held, the server is switched to failing, and then the request is
            // released. The test later finds the timer stopped, so what fails is what comes after
            // the stop.
            sent.holdNext(stopRoute);
            QCoro::Task<> given = give();
            QTRY_COMPARE(sent.heldCount(), 1);
            QVERIFY(server.failEverything());
            sent.release();
            test::await(std::move(given));
        } else {
            if (trouble == QLatin1StringView("service fails"))
                QVERIFY(server.failEverything());
            test::await(give());
        }

        const QString idleStart = formatTimeOfDaySpaced(idleFrom);
        // Fills the idle-start time into each expected toast, in place.
        for (QString& toast : toasts)
            toast = toast.arg(idleStart);
        QCOMPARE(user.tracker.recorder.seen(), toasts);
        QVERIFY(!prompt.isBusy());
        // Only the rows where the end failed after the stop leave an unfinished text.
        QCOMPARE(prompt.unfinishedText(), unfinished.isEmpty() ? QString() : unfinished.arg(idleStart));
        // In-flight rows are already fully checked above.
        if (trouble == QLatin1StringView("tray stop in flight"))
            return;
        // Refused or failed: the prompt still asks, with its buttons back.
        QVERIFY(prompt.period());
        // Refused or failed before the stop: the timer still runs from its original start and no
        // stop was sent.
        if (trouble != QLatin1StringView("fails after the stop")) {
            QVERIFY(user.tracker->running());
            QCOMPARE(entries::startOf(*user.tracker->running())->toMSecsSinceEpoch(), startMs);
            QCOMPARE(sent.count(stopRoute), 0);
            if (trouble == QLatin1StringView("service fails")) {
                // After a restart, polling confirms that the start on the service did not move
                // either.
                QVERIFY(server.restart());
                test::await(user.tracker->pollRunningEntry());
                QCOMPARE(entries::startOf(*user.tracker->running())->toMSecsSinceEpoch(), startMs);
            }
            test::await(user.tracker->stopTimer());
            return;
        }

        // The timer did stop; the idle time is still in the entry until the rest is carried out.
        QVERIFY(!user.tracker->running());
        // The server is healthy again, and the recorder is cleared so finishAnswer is checked for
        // toasts on its own.
        QVERIFY(server.restart());
        user.tracker.recorder.clear();
        // Finishing carries out the rest of the answer: the prompt closes, the entry ends with 600
        // s, and only a split leaves a new timer running.
        test::await(prompt.finishAnswer());
        QVERIFY(!prompt.period());
        QCOMPARE(user.tracker.recorder.seen(), QStringList());
        test::await(user.tracker->refreshEntries());
        const qsizetype index = entries::indexOfId(user.tracker->entries(), entryId);
        QVERIFY(index >= 0);
        QCOMPARE(user.tracker->entries().at(index).timeEntry->duration.value_or(-1), 10 * 60);
        QCOMPARE(user.tracker->running().has_value(), answer == QLatin1StringView("split"));
        if (answer == QLatin1StringView("split")) {
            QCOMPARE(user.tracker->running()->timeEntry->notes, std::optional<QString>(QStringLiteral("Idle split")));
            test::await(user.tracker->stopTimer());
        }
    }

    // Where the idle period is measured from, when the prompt closes by itself, and what a
    // duration-only tenant is offered.
    void idlePromptRules()
    {
        // This tenant is the duration case from the comment above; its prompt does not offer the
        // split, checked before any timer runs.
        SignedIn user(m_server.baseUrl(), QStringLiteral("duration@dorvik.test"));
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("rules.json")));
        Toasts toasts;
        IdlePrompt prompt(*user.tracker.provider, user.refData, user.stack.hostApi, preferences, toasts);
        QVERIFY(!prompt.offersSplit());
        const QDateTime started = QDateTime::currentDateTime().addSecs(-600);
        test::await(user.tracker->startTimer(started));
        const qint64 startMs = entries::startOf(*user.tracker->running())->toMSecsSinceEpoch();

        // Idle since before the timer started: measured from the entry's start.
        prompt.onReturned({ startMs - 3'600'000, startMs + 120'000 });
        QCOMPARE(prompt.period()->idleStartedAt.toMSecsSinceEpoch(), startMs);
        QCOMPARE(prompt.period()->seconds(), 120);
        prompt.keepTime();
        // Back before the entry started (it was started meanwhile elsewhere): nothing idle to discard,
        // and discarding it saves the start unchanged.
        prompt.onReturned({ startMs - 3'600'000, startMs - 60'000 });
        QCOMPARE(prompt.period()->seconds(), 0);
        user.stack.recorder.clear();
        test::await(prompt.discardIdleTime());
        QVERIFY(!prompt.period());
        const QList<HttpRequest> edits = user.stack.recorder.requests(QStringLiteral("TimeEntries/CreateOrEdit"));
        QCOMPARE(edits.size(), 1);
        QCOMPARE(test::bodyOf(edits.first()).value("timerStartedAt").toString(),
            wire::dateTime(QDateTime::fromMSecsSinceEpoch(startMs)));
        QCOMPARE(entries::startOf(*user.tracker->running())->toMSecsSinceEpoch(), startMs);

        // Another device moves the start while the prompt is open: the question no longer fits (a
        // discard would count the idle time off a start that no longer holds it).
        prompt.onReturned({ startMs + 60'000, startMs + 180'000 });
        QVERIFY(prompt.period());
        TimeEntryInput moved;
        moved.id = entries::idOf(*user.tracker->running());
        moved.notes = QString();
        moved.isRunning = true;
        moved.userId = user.stack.userId();
        moved.timerStartedAt = QDateTime::fromMSecsSinceEpoch(startMs + 120'000);
        moved.connectionId = QStringLiteral("another-device");
        test::await(user.stack.services.timeEntries()->createOrEdit(moved));
        // The poll sees the moved start, and the prompt closes.
        test::await(user.tracker->pollRunningEntry());
        QVERIFY(!prompt.period());

        // The timer stops elsewhere (the hub tells the tracking state): the prompt closes.
        prompt.onReturned({ startMs + 150'000, startMs + 200'000 });
        QVERIFY(prompt.period());
        // Clearing the running entry closes the prompt at once; the poll afterwards brings the
        // timer back from the service so it can be stopped.
        user.tracker->clearRunningEntry();
        QVERIFY(!prompt.period());
        test::await(user.tracker->pollRunningEntry());
        test::await(user.tracker->stopTimer());
    }

    // Reminders at each whole multiple of the threshold, with a clock moved by hand.
    void longTimerReminders()
    {
        // The reminder reads the manual clock, so hours pass only when the test moves it; the
        // check runs every 20 ms.
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        Timing timing = test::quietTiming();
        timing.longTimerCheck = 20ms;
        SignedIn user(m_server.baseUrl(), QStringLiteral("grace@dorvik.test"), clock, timing);
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        PreferenceStore preferences(m_dir.filePath(QStringLiteral("reminder.json")));
        QStringList& shown = user.host.notifications;
        const auto body = [](const char* elapsed) {
            return QStringLiteral("Still working? | Your timer has been running for %1. Stop it or discard time from "
                                  "the app if you're done.")
                .arg(QLatin1StringView(elapsed));
        };
        // hours(4) = 14,400,000 ms.
        const auto hours = [](double h) { return static_cast<qint64>(h * 3'600'000); };
        // 120 ms allows about six 20 ms checks before the test asserts that nothing came.
        const auto settle = [] { QTest::qWait(120); };

        Notifier notifier(user.stack.bridge);
        test::await(user.tracker->startTimer());
        const qint64 start = clock.nowMs();
        auto reminder = std::make_unique<LongTimerReminder>(
            *user.tracker.provider, user.refData, notifier, preferences, clock, timing);
        QVERIFY(reminder->isWatching());
        // One minute short of the default 4 h nothing comes; exactly 4 h brings "4h 00m".
        clock.setNowMs(start + hours(4) - 60'000);
        settle();
        QVERIFY(shown.isEmpty());
        clock.setNowMs(start + hours(4));
        QTRY_COMPARE(shown, QStringList { body("4h 00m") });

        // 4 h → 2 h at 5 h: two multiples passed, announced at once; the next at 6 h.
        clock.setNowMs(start + hours(5));
        settle();
        QCOMPARE(shown.size(), 1);
        // At 5 h, a 2 h threshold has passed the 2 h and 4 h multiples, yet only one reminder
        // comes, showing the elapsed 5 h.
        longTimer::write(preferences, 2);
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown.last(), body("5h 00m"));
        clock.setNowMs(start + hours(6));
        QTRY_COMPARE(shown.size(), 3);
        QCOMPARE(shown.last(), body("6h 00m"));

        // Off: nothing, however long.
        longTimer::write(preferences, 0);
        QVERIFY(!reminder->isWatching());
        clock.setNowMs(start + hours(20));
        settle();
        QCOMPARE(shown.size(), 3);

        // A program started while the timer has run 9 h: one reminder, the next at 12 h.
        longTimer::write(preferences, 4);
        reminder.reset();
        shown.clear();
        // Recreated at 9 h with 4 h: one reminder for the 4 h and 8 h multiples together, then
        // nothing until exactly 12 h.
        clock.setNowMs(start + hours(9));
        reminder = std::make_unique<LongTimerReminder>(
            *user.tracker.provider, user.refData, notifier, preferences, clock, timing);
        QTRY_COMPARE(shown, QStringList { body("9h 00m") });
        clock.setNowMs(start + hours(12) - 1'000);
        settle();
        QCOMPARE(shown.size(), 1);
        clock.setNowMs(start + hours(12));
        QTRY_COMPARE(shown.size(), 2);

        // A new entry counts from its own start.
        test::await(user.tracker->stopTimer());
        // A stop ends the watching; the next start counts from its own start with zero reminders
        // given.
        QVERIFY(!reminder->isWatching());
        test::await(user.tracker->startTimer());
        const qint64 second = clock.nowMs();
        QCOMPARE(reminder->remindersGiven(), 0);
        clock.setNowMs(second + hours(4));
        QTRY_COMPARE(shown.size(), 3);
        QCOMPARE(shown.last(), body("4h 00m"));
        test::await(user.tracker->stopTimer());
    }

    // At sign-out the tray is told that nobody is signed in, after the last state; a sync that goes
    // once the next one is there (a screen is deleted after its successor is made) leaves it alone.
    void traySignedOutWhenSyncGoes()
    {
        // A clock that stands still: no minute of the timer passes to push again.
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        // The same frozen clock serves the whole test.
        SignedIn user(m_server.baseUrl(), QStringLiteral("grace@dorvik.test"), clock);
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20'000);
        QStringList tray;
        // Each push is recorded as running or stopped, and the sign-out in the same list, so their
        // order can be checked.
        user.stack.bridge.registerCommand(QStringLiteral("tray_set_state"), [&tray](const CommandArgs& args) {
            tray.append(
                args.requireBool(QStringLiteral("running")) ? QStringLiteral("running") : QStringLiteral("stopped"));
            return QJsonValue();
        });
        user.stack.bridge.registerCommand(QStringLiteral("tray_set_signed_out"), [&tray](const CommandArgs&) {
            tray.append(QStringLiteral("signed out"));
            return QJsonValue();
        });
        StartStopToggle toggle(*user.tracker.provider, user.refData, user.tracker.toasts, user.stack.hostApi);

        // Creating the sync pushes stopped; the start then pushes running.
        auto sync = std::make_unique<TraySync>(*user.tracker.provider, user.refData, user.stack.hostApi, toggle);
        test::await(user.tracker->startTimer());
        QTRY_COMPARE(tray, (QStringList { "stopped", "running" }));
        sync.reset();
        // Checked right after reset() without waiting: the signed-out call is made while the sync
        // is destroyed, after its last state.
        QCOMPARE(tray, (QStringList { "stopped", "running", "signed out" }));

        tray.clear();
        // Each new sync pushes the running state once when made.
        auto older = std::make_unique<TraySync>(*user.tracker.provider, user.refData, user.stack.hostApi, toggle);
        auto newer = std::make_unique<TraySync>(*user.tracker.provider, user.refData, user.stack.hostApi, toggle);
        older.reset();
        // Destroying the older one while the newer exists sends no sign-out; only the last one
        // going sends it.
        QCOMPARE(tray, (QStringList { "running", "running" }));
        newer.reset();
        QCOMPARE(tray, (QStringList { "running", "running", "signed out" }));
        test::await(user.tracker->stopTimer());
    }

private:
    // One dev server started for the whole class; initTestCase checks it came up.
    test::DevServerProcess m_server;
    // Holds the preference files; each test picks its own file name.
    QTemporaryDir m_dir;
};

// The test class is declared in this .cpp file, so its moc output is included below to build the
// Q_OBJECT parts.
QTEST_MAIN(TestDesktopWorkers)
#include "TestDesktopWorkers.moc"
