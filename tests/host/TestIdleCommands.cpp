/*
 * Exercises the idle_watch_set and idle_seconds bridge commands end to end. Each test gets a
 * platform idle source, an IdleWatcher built over it and a HostBridge with the idle commands
 * registered, all set up by init. It then calls commands synchronously and checks the answer, the
 * watcher's threshold and the diagnostic lines caught by a sink. Readings come from the live X
 * server, with xdotool supplying real pointer and key input. Extra bridges wired to a fake source,
 * or to an X screen saver source under a Wayland variable, cover failed readings. cleanup tears
 * the whole chain down after every test.
 */
#include "host/HostBridge.h"
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/fake/FakeIdleSource.h"
#include "host/platform/linux/XScreenSaverIdleSource.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

// The idle commands over the bridge, reading the idle time of the test session's real X server.
class TestIdleCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        // Every diagnostic line goes into m_lines so that tests can compare the exact log; cleanup
        // removes the sink again.
        diag::setSink([this](const QString& line) { m_lines << line; });
        m_source = createIdleSource();
        // These tests drive the watcher through commands and setThreshold only, never through
        // start, so the one-hour value plays no part here.
        m_watcher = std::make_unique<IdleWatcher>(*m_source, Clock::system(), 1h);
        m_bridge = std::make_unique<HostBridge>();
        // The commands are registered with references to this watcher and source, which is why
        // cleanup destroys the bridge before either of them.
        registerIdleCommands(*m_bridge, *m_watcher, *m_source);
    }
    void cleanup()
    {
        // Reverse order of creation: the bridge's commands refer to the watcher and the source,
        // and the watcher reads from the source.
        m_bridge.reset();
        m_watcher.reset();
        m_source.reset();
        diag::setSink({});
    }

    void armAndDisarm()
    {
        // A valid integer thresholdSeconds is accepted and answered with a null value.
        BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("idle_watch_set"), { { "thresholdSeconds", 600 } });
        QVERIFY(a.ok);
        QVERIFY(a.value.isNull());
        QCOMPARE(m_watcher->threshold(), 600u);
        // 0 is accepted as well and logged with the same armed wording, as the comparison below
        // shows; the watcher tests treat 0 as disarming.
        a = test::callSync(*m_bridge, QStringLiteral("idle_watch_set"), { { "thresholdSeconds", 0 } });
        QVERIFY(a.ok);
        QCOMPARE(m_watcher->threshold(), 0u);
        QCOMPARE(m_lines,
            (QStringList { QStringLiteral("[idle-watch] armed with threshold 600s"),
                QStringLiteral("[idle-watch] armed with threshold 0s") }));
    }

    void badThresholdsLeaveTheWatcherAlone_data()
    {
        // Each row pairs a thresholdSeconds that is not a non-negative integer with the exact
        // rejection text; a missing key has its own wording.
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << QJsonObject { { "thresholdSeconds", -1 } }
                                  << "invalid args `thresholdSeconds` for command `idle_watch_set`: invalid value: "
                                     "integer `-1`, expected u64";
        QTest::newRow("fraction") << QJsonObject { { "thresholdSeconds", 1.5 } }
                                  << "invalid args `thresholdSeconds` for command `idle_watch_set`: invalid type: "
                                     "floating point `1.5`, expected u64";
        QTest::newRow("text") << QJsonObject { { "thresholdSeconds", "600" } }
                              << "invalid args `thresholdSeconds` for command `idle_watch_set`: invalid type: "
                                 "string \"600\", expected u64";
        QTest::newRow("missing") << QJsonObject {} << "command idle_watch_set missing required key thresholdSeconds";
    }

    void badThresholdsLeaveTheWatcherAlone()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QString, text);
        // A known threshold is set first so the test can see it survive the rejected call; the
        // armed line this logs is cleared next, so only lines from the call itself count.
        m_watcher->setThreshold(600);
        m_lines.clear();
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("idle_watch_set"), args);
        QVERIFY(!a.ok);
        QCOMPARE(a.error, text);
        QCOMPARE(m_watcher->threshold(), 600u);
        // A rejected call logs nothing.
        QVERIFY(m_lines.isEmpty());
    }

    void idleSecondsFollowsRealInput_data()
    {
        QTest::addColumn<QStringList>("input");
        // --sync waits until the pointer reaches 17,23, a point other than the 5,5 used to wake
        // the server, so the move is real motion.
        QTest::newRow("mouse") << QStringList { "mousemove", "--sync", "17", "23" };
        QTest::newRow("key") << QStringList { "key", "shift" };
    }

    void idleSecondsFollowsRealInput()
    {
        QFETCH(QStringList, input);
        // Wake the server first, so that the idle time starts from a known input.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), { "mousemove", "5", "5" }), 0);
        // idleSeconds returns -1 for a failed call, so this also checks that reading works at all.
        const qint64 first = idleSeconds();
        QVERIFY(first >= 0);
        // Without input the idle time grows (never shrinks) ...
        QTRY_VERIFY_WITH_TIMEOUT(idleSeconds() >= 2, 10'000);
        // Read after at least 2 s have passed, the value must not be below the first reading.
        QVERIFY(idleSeconds() >= first);
        // ... and input brings it back to 0.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), input), 0);
        // QTRY_COMPARE polls, with its default 5 s timeout, because the server registers the input
        // with some delay.
        QTRY_COMPARE(idleSeconds(), 0);
        // Successful readings log nothing.
        QVERIFY(m_lines.isEmpty());
    }

    void failedReadingRejects()
    {
        // A fake source with no idle time set fails every reading.
        FakeIdleSource failing;
        HostBridge bridge;
        // A separate bridge, so that this call reads the fake source instead of the real one.
        registerIdleCommands(bridge, *m_watcher, failing);
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("idle_seconds"));
        QVERIFY(!a.ok);
        // Both failure tests expect this same text, whichever source failed.
        QCOMPARE(a.error, QStringLiteral("GetLastInputInfo failed"));
    }

    void waylandSessionSaysSoOnce()
    {
        // With this variable set, the X screen saver source treats the session as Wayland and
        // refuses to read.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        XScreenSaverIdleSource source;
        HostBridge bridge;
        registerIdleCommands(bridge, *m_watcher, source);
        // Both calls fail alike, but the notice about the session must be logged only once.
        for (int i = 0; i < 2; ++i) {
            const BridgeAnswer a = test::callSync(bridge, QStringLiteral("idle_seconds"));
            QVERIFY(!a.ok);
            QCOMPARE(a.error, QStringLiteral("GetLastInputInfo failed"));
        }
        // Cleared again so that later tests do not see a Wayland session.
        qunsetenv("WAYLAND_DISPLAY");
        QCOMPARE(m_lines.size(), 1);
        QVERIFY(m_lines.first().startsWith(QStringLiteral("[idle-watch] ")));
    }

private:
    // Returns -1 for a rejected call or a non-numeric value, so a caller can tell a failure apart
    // from a real reading of 0.
    qint64 idleSeconds()
    {
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("idle_seconds"));
        if (!a.ok || !a.value.isDouble())
            return -1;
        return a.value.toInteger();
    }

    QStringList m_lines;
    // Owned here; the watcher and the registered commands hold references to it.
    std::unique_ptr<IdleSource> m_source;
    std::unique_ptr<IdleWatcher> m_watcher;
    std::unique_ptr<HostBridge> m_bridge;
};

QTEST_GUILESS_MAIN(TestIdleCommands)
#include "TestIdleCommands.moc"
