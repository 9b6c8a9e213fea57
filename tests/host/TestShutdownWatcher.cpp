#include "host/HostBridge.h"
#include "host/ShutdownHandshake.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/linux/LogindShutdownWatcher.h"
#include "lib/clock/Clock.h"
#include "tests/host/LogindStandin.h"

#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

constexpr qint64 t0 = 1'700'000'000'000; // 2023-11-14T22:13:20Z
const QString shutdownWhat = QStringLiteral("shutdown");

} // namespace

// Shutdown from a stand-in logind on a private bus of the system type, through the commands and the
// event the user interface layer uses: the delay lock is held only while asked for, a shutdown is
// announced with its moment and held back until the answer or the bound, and a shutdown called off
// takes the lock again.
class TestShutdownWatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_logind.startBus(&error), qPrintable(error));
    }

    void init()
    {
        m_lines.clear();
        diag::setSink([this](const QString& line) { m_lines << line; });
    }

    void cleanup()
    {
        m_logind.stop();
        diag::setSink({});
    }

    // Held while asked for; announced, held until the answer, and taken again after a cancel.
    void answeredShutdown()
    {
        QVERIFY(m_logind.start());
        ManualClock clock(t0);
        Rig rig(clock, 1h);
        QCoreApplication::processEvents();
        QCOMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 0u);

        QVERIFY(set(rig, true));
        QTRY_VERIFY(rig.watcher.holdsShutdown());
        const auto held = m_logind.inhibitorsFor(shutdownWhat);
        QCOMPARE(held.held, 1u);
        QCOMPARE(held.lastArgs, (QStringList { "shutdown", "Dorvik", "Stopping the running timer", "delay" }));
        // The sleep lock is another program's business here.
        QCOMPARE(m_logind.inhibitorsFor(QStringLiteral("sleep")).held, 0u);

        QList<QJsonValue> events;
        BridgeSubscription subscription
            = rig.bridge.listen(QStringLiteral("system:shutting-down"), [&](const QJsonValue& v) { events << v; });
        clock.advanceMs(1500);
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first(), QJsonValue(QJsonObject { { "at", "2023-11-14T22:13:21.500Z" } }));
        QVERIFY(rig.handshake.isWaiting());
        // Still held: the user interface layer has not answered yet.
        QTest::qWait(50);
        QCOMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 1u);

        QVERIFY(test::callSync(rig.bridge, QStringLiteral("shutdown_ready"), {}).ok);
        QVERIFY(!rig.watcher.holdsShutdown());
        QTRY_COMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 0u);
        // A second announcement of the same shutdown is not passed on.
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), false));
        QTRY_VERIFY(rig.watcher.holdsShutdown());
        QCOMPARE(events.size(), 1);
        QTRY_COMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 1u);

        // Turned off: given back, and a shutdown is no longer announced.
        QVERIFY(set(rig, false));
        QVERIFY(!rig.watcher.holdsShutdown());
        QTRY_COMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 0u);
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), false));
        QTest::qWait(50);
        QCOMPARE(events.size(), 1);
        QVERIFY(m_lines.isEmpty());
    }

    // Without an answer the shutdown goes on after the bound, and says so.
    void unansweredShutdownGoesOn()
    {
        QVERIFY(m_logind.start());
        Rig rig(Clock::system(), 200ms);
        QVERIFY(set(rig, true));
        QTRY_VERIFY(rig.watcher.holdsShutdown());
        bool heldWhenAnnounced = false;
        BridgeSubscription subscription = rig.bridge.listen(QStringLiteral("system:shutting-down"),
            [&](const QJsonValue&) { heldWhenAnnounced = rig.watcher.holdsShutdown() && rig.handshake.isWaiting(); });
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QTRY_VERIFY(heldWhenAnnounced);
        QTRY_COMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 0u);
        QVERIFY(!rig.handshake.isWaiting());
        QCOMPARE(m_lines,
            QStringList {
                QStringLiteral("[shutdown] no answer from the window in 200 ms — letting the shutdown go on") });
        // A late answer changes nothing.
        QVERIFY(test::callSync(rig.bridge, QStringLiteral("shutdown_ready"), {}).ok);
        QVERIFY(!rig.watcher.holdsShutdown());
    }

    // A refused lock is said once; the shutdown is still announced.
    void refusedLock()
    {
        QVERIFY(m_logind.start());
        QVERIFY(m_logind.control(QStringLiteral("RefuseInhibit"), shutdownWhat));
        Rig rig(Clock::system(), 1h);
        int announced = 0;
        BridgeSubscription subscription
            = rig.bridge.listen(QStringLiteral("system:shutting-down"), [&](const QJsonValue&) { ++announced; });
        QVERIFY(set(rig, true));
        QTRY_COMPARE(m_lines,
            QStringList { QStringLiteral("[shutdown] logind refused a shutdown delay lock (Permission denied) — the "
                                         "timer may not be stopped in time") });
        QVERIFY(!rig.watcher.holdsShutdown());
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QTRY_COMPARE(announced, 1);
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), false));
        QVERIFY(m_logind.control(QStringLiteral("PrepareForShutdown"), true));
        QTRY_COMPARE(announced, 2);
        QCOMPARE(m_lines.size(), 1);
    }

    // A logind that goes away takes its lock; the one that comes back gets a new one.
    void logindRestarting()
    {
        QVERIFY(m_logind.start());
        Rig rig(Clock::system(), 1h);
        QVERIFY(set(rig, true));
        QTRY_VERIFY(rig.watcher.holdsShutdown());
        m_logind.stop();
        QTRY_VERIFY(!rig.watcher.holdsShutdown());
        QVERIFY(m_logind.start());
        QTRY_VERIFY(rig.watcher.holdsShutdown());
        QCOMPARE(m_logind.inhibitorsFor(shutdownWhat).held, 1u);
        QVERIFY(m_lines.isEmpty());
    }

    void withoutLogind_data()
    {
        QTest::addColumn<bool>("busUp");
        QTest::addColumn<QString>("line");
        QTest::newRow("bus without logind")
            << true << "[shutdown] logind not reachable — the timer cannot be stopped at shutdown";
        QTest::newRow("no system bus")
            << false << "[shutdown] logind not reachable (no system bus) — the timer cannot be stopped at shutdown";
    }

    // Said once, and only when the stop at shutdown is asked for.
    void withoutLogind()
    {
        QFETCH(bool, busUp);
        QFETCH(QString, line);
        const QString noBusName = QStringLiteral("dorvik-no-bus");
        {
            Rig rig(Clock::system(), 1h,
                busUp ? QDBusConnection::systemBus()
                      : QDBusConnection::connectToBus(
                          QStringLiteral("unix:path=") + m_logind.folder() + QStringLiteral("/none"), noBusName));
            QTest::qWait(50);
            QVERIFY(m_lines.isEmpty());
            QVERIFY(set(rig, true));
            QTRY_COMPARE(m_lines, QStringList { line });
            QVERIFY(!rig.watcher.holdsShutdown());
            QVERIFY(set(rig, false));
            QVERIFY(set(rig, true));
            QTest::qWait(50);
            QCOMPARE(m_lines.size(), 1);
        }
        if (!busUp)
            QDBusConnection::disconnectFromBus(noBusName);
    }

    void badArguments()
    {
        Rig rig(Clock::system(), 1h);
        const BridgeAnswer a = test::callSync(rig.bridge, QStringLiteral("shutdown_watch_set"), {});
        QVERIFY(!a.ok);
        QCOMPARE(a.error, QStringLiteral("command shutdown_watch_set missing required key enabled"));
        QVERIFY(!test::callSync(rig.bridge, QStringLiteral("shutdown_watch_set"), { { "enabled", 1 } }).ok);
        QVERIFY(!rig.watcher.holdsShutdown());
    }

private:
    struct Rig {
        Rig(const Clock& clock, std::chrono::milliseconds bound, QDBusConnection bus = QDBusConnection::systemBus())
            : watcher(clock, std::move(bus))
            , handshake(bridge, watcher, bound)
        {
            watcher.start();
        }
        LogindShutdownWatcher watcher;
        HostBridge bridge;
        ShutdownHandshake handshake;
    };

    [[nodiscard]] static bool set(Rig& rig, bool enabled)
    {
        return test::callSync(rig.bridge, QStringLiteral("shutdown_watch_set"), { { "enabled", enabled } }).ok;
    }

    test::LogindStandin m_logind;
    QStringList m_lines;
};

QTEST_GUILESS_MAIN(TestShutdownWatcher)
#include "TestShutdownWatcher.moc"
