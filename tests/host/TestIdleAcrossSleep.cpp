#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/fake/FakeIdleSource.h"
#include "host/platform/linux/LogindAwayMonitor.h"
#include "lib/clock/Clock.h"
#include "tests/host/LogindStandin.h"

#include <QDBusConnectionInterface>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// The time units are in milliseconds, matching ManualClock::advanceMs. t0 is only the clock's
// start value.
constexpr qint64 t0 = 1'700'000'000'000;
constexpr qint64 s = 1000;
constexpr qint64 m = 60 * s;
constexpr qint64 h = 60 * m;

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

using Inhibitors = test::LogindStandin::Inhibitors;

} // namespace

// Sleep and screen lock from a stand-in logind on a private bus of the system type, which the test
// starts and points DBUS_SYSTEM_BUS_ADDRESS at before anything uses the system bus. The watcher's
// passes are run by hand: asleep, the process would be frozen and run none.
class TestIdleAcrossSleep : public QObject {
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
        // The sink is replaced for every test and cleared in cleanup, so no test sees another
        // test's lines.
        diag::setSink([this](const QString& line) {
            QMutexLocker lock(&m_linesMutex);
            m_lines << line;
        });
        // The rows that need XDG_SESSION_ID set it themselves. All others must find the session
        // some other way.
        qunsetenv("XDG_SESSION_ID");
    }

    void cleanup()
    {
        m_logind.stop();
        diag::setSink({});
    }

    // Two hours asleep with a ten-minute threshold and 3 s of idle time on both sides of the sleep.
    void sleepIsTimeAway()
    {
        QVERIFY(startStandin());
        ManualClock clock(t0);
        FakeIdleSource source;
        source.setIdleSeconds(3);
        IdleWatcher watcher(source, clock, 1h);
        LogindAwayMonitor monitor(clock);
        watcher.followAway(monitor);
        QSignalSpy began(&monitor, &AwaySource::awayBegan);
        QSignalSpy ended(&monitor, &AwaySource::awayEnded);
        QSignalSpy returned(&watcher, &IdleWatcher::returned);
        std::optional<uint> heldWhenRecorded;
        // The count of held locks is taken at the moment awayBegan fires, to prove the moment is
        // recorded before the sleep delay is released.
        connect(&monitor, &AwaySource::awayBegan, this, [&] { heldWhenRecorded = inhibitors().held; });

        watcher.setThreshold(600);
        monitor.start();
        QTRY_VERIFY(monitor.holdsSleepDelay());
        Inhibitors before = inhibitors();
        QCOMPARE(before.taken, 1u);
        QCOMPARE(before.held, 1u);
        QCOMPARE(
            before.lastArgs, (QStringList { "sleep", "Dorvik", "Record when the computer goes to sleep", "delay" }));
        // A pass before the sleep, with 3 s idle against a 600 s threshold, records nothing.
        watcher.runPass();

        clock.advanceMs(1 * s);
        // PrepareForSleep(true) begins the away period at the clock's current value, t0 + 1 s.
        QVERIFY(control(QStringLiteral("PrepareForSleep"), true));
        QVERIFY(began.wait());
        QCOMPARE(began.constFirst().constFirst().toLongLong(), t0 + 1 * s);
        // The moment was recorded while the system still waited for this program, then let go of.
        QCOMPARE(heldWhenRecorded, std::optional<uint>(1));
        QVERIFY(!monitor.holdsSleepDelay());
        QTRY_COMPARE(inhibitors().held, 0u);
        QVERIFY(monitor.isAway());

        // On waking, the period ends at t0 + 1 s + 2 h. The monitor takes a fresh delay lock, so
        // taken becomes 2 while held is back to 1.
        clock.advanceMs(2 * h);
        QVERIFY(control(QStringLiteral("PrepareForSleep"), false));
        QVERIFY(ended.wait());
        QCOMPARE(ended.constFirst().constFirst().toLongLong(), t0 + 1 * s + 2 * h);
        QVERIFY(!monitor.isAway());
        QTRY_VERIFY(monitor.holdsSleepDelay());
        QCOMPARE(inhibitors().taken, 2u);
        QCOMPARE(inhibitors().held, 1u);

        clock.advanceMs(2 * s);
        watcher.runPass();
        // The onset pass comes 2 s after waking. 7202 s is counted from the away start at t0 + 1
        // s: 2 h (7200 s) asleep plus those 2 s, which is at least 600.
        QCOMPARE(lines().constLast(), QStringLiteral("[idle-watch] onset recorded (7202s idle ≥ 600s)"));
        QVERIFY(returned.isEmpty());
        clock.advanceMs(5 * s);
        // The return time is the pass time minus the idle reading: t0 + 1 s + 2 h + 7 s − 3 s = t0
        // + 1 s + 2 h + 4 s. The idle start is the moment the sleep began.
        watcher.runPass();
        QCOMPARE(returned.size(), 1);
        QCOMPARE(returned.constFirst().at(0).toLongLong(), t0 + 1 * s);
        QCOMPARE(returned.constFirst().at(1).toLongLong(), t0 + 1 * s + 2 * h + 4 * s);
        QCOMPARE(began.size(), 1);
        QCOMPARE(ended.size(), 1);
    }

    void lockIsTimeAway_data()
    {
        QTest::addColumn<QByteArray>("sessionId");
        QTest::addColumn<QStringList>("standinArgs");
        QTest::newRow("by XDG_SESSION_ID") << QByteArray("c7") << QStringList { "--no-pid-lookup" };
        QTest::newRow("unknown XDG_SESSION_ID, by process") << QByteArray("x9") << QStringList {};
        QTest::newRow("by process") << QByteArray() << QStringList {};
        QTest::newRow("logind's auto session") << QByteArray() << QStringList { "--no-pid-lookup" };
    }

    // Twenty minutes locked; the Lock and Unlock requests to the screen locker change nothing.
    void lockIsTimeAway()
    {
        QFETCH(QByteArray, sessionId);
        QFETCH(QStringList, standinArgs);
        if (!sessionId.isEmpty())
            qputenv("XDG_SESSION_ID", sessionId);
        QVERIFY(startStandin(standinArgs));
        ManualClock clock(t0);
        FakeIdleSource source;
        source.setIdleSeconds(2);
        IdleWatcher watcher(source, clock, 1h);
        LogindAwayMonitor monitor(clock);
        watcher.followAway(monitor);
        QSignalSpy began(&monitor, &AwaySource::awayBegan);
        QSignalSpy ended(&monitor, &AwaySource::awayEnded);
        QSignalSpy returned(&watcher, &IdleWatcher::returned);

        watcher.setThreshold(600);
        monitor.start();
        QTRY_COMPARE(monitor.sessionPath(), sessionPath);

        // Signals of one sender arrive in order, so a lock request taken for the lock would begin the
        // away period at t0.
        QVERIFY(control(QStringLiteral("RequestLock"), true));
        clock.advanceMs(1 * s);
        QVERIFY(control(QStringLiteral("SetLockedHint"), true));
        QVERIFY(began.wait());
        // The away start is t0 + 1 s, taken from the locked hint rather than from the lock request
        // sent at t0.
        QCOMPARE(began.constFirst().constFirst().toLongLong(), t0 + 1 * s);

        // Eleven minutes after the lock, 660 s away is at least the 600 s threshold, so the onset
        // is recorded.
        clock.advanceMs(11 * m);
        watcher.runPass();
        QCOMPARE(lines().constLast(), QStringLiteral("[idle-watch] onset recorded (660s idle ≥ 600s)"));

        // The unlock request alone changes nothing. The hint going false nine minutes later ends
        // the period at t0 + 1 s + 20 m.
        QVERIFY(control(QStringLiteral("RequestLock"), false));
        clock.advanceMs(9 * m);
        QVERIFY(control(QStringLiteral("SetLockedHint"), false));
        QVERIFY(ended.wait());
        QCOMPARE(ended.constFirst().constFirst().toLongLong(), t0 + 1 * s + 20 * m);

        clock.advanceMs(2 * s);
        // Two seconds after the unlock, a 2 s reading puts the last input exactly at the unlock,
        // so no return is reported yet. Five seconds later, the same reading puts it at unlock + 5
        // s, the return time checked below.
        watcher.runPass();
        QVERIFY(returned.isEmpty());
        clock.advanceMs(5 * s);
        watcher.runPass();
        QCOMPARE(returned.size(), 1);
        QCOMPARE(returned.constFirst().at(0).toLongLong(), t0 + 1 * s);
        QCOMPARE(returned.constFirst().at(1).toLongLong(), t0 + 1 * s + 20 * m + 5 * s);
        QCOMPARE(began.size(), 1);
        // None of the session lookup paths may write a line about logind.
        QVERIFY(lines().filter(QStringLiteral("logind")).isEmpty());
    }

    // Where the idle time cannot be read at all, the lock alone is the time away and the unlock the
    // return.
    void lockWithoutIdleReadings()
    {
        QVERIFY(startStandin());
        ManualClock clock(t0);
        FakeIdleSource source;
        // No idle value is set on the source, which stands for a system where idle time cannot be
        // read.
        IdleWatcher watcher(source, clock, 1h);
        LogindAwayMonitor monitor(clock);
        watcher.followAway(monitor);
        QSignalSpy began(&monitor, &AwaySource::awayBegan);
        QSignalSpy ended(&monitor, &AwaySource::awayEnded);
        QSignalSpy returned(&watcher, &IdleWatcher::returned);

        watcher.setThreshold(600);
        monitor.start();
        QTRY_COMPARE(monitor.sessionPath(), sessionPath);
        QVERIFY(control(QStringLiteral("SetLockedHint"), true));
        QVERIFY(began.wait());

        clock.advanceMs(11 * m);
        watcher.runPass();
        QCOMPARE(lines().constLast(), QStringLiteral("[idle-watch] onset recorded (660s idle ≥ 600s)"));
        clock.advanceMs(9 * m);
        QVERIFY(control(QStringLiteral("SetLockedHint"), false));
        QVERIFY(ended.wait());

        clock.advanceMs(3 * s);
        watcher.runPass();
        QCOMPARE(returned.size(), 1);
        // Without readings, the period runs from the lock at t0 to the unlock at t0 + 11 m + 9 m =
        // t0 + 20 m.
        QCOMPARE(returned.constFirst().at(0).toLongLong(), t0);
        QCOMPARE(returned.constFirst().at(1).toLongLong(), t0 + 20 * m);
        QCOMPARE(lines().constLast(), QStringLiteral("[idle-watch] return detected (3s idle) — emitting prompt"));
        // One report per period: later passes without a reading add nothing.
        clock.advanceMs(5 * s);
        watcher.runPass();
        QCOMPARE(returned.size(), 1);
        // The source was still asked on each of the three passes, even though none of them got a
        // value.
        QCOMPARE(source.readings(), 3);
    }

    // A logind that goes away takes its lock state with it; one that comes back is followed again.
    void logindRestarting()
    {
        QVERIFY(startStandin());
        // The system clock is enough here, since only the begin and end signals are checked and
        // not their times.
        LogindAwayMonitor monitor(Clock::system());
        QSignalSpy began(&monitor, &AwaySource::awayBegan);
        QSignalSpy ended(&monitor, &AwaySource::awayEnded);
        monitor.start();
        QTRY_COMPARE(monitor.sessionPath(), sessionPath);
        QVERIFY(control(QStringLiteral("SetLockedHint"), true));
        QVERIFY(began.wait());

        stopStandin();
        QVERIFY(ended.wait());
        QVERIFY(!monitor.isAway());
        QVERIFY(!monitor.holdsSleepDelay());

        // When logind comes back, the monitor retakes the delay lock and finds the session again,
        // with no second awayBegan and no diagnostic line.
        QVERIFY(startStandin());
        QTRY_VERIFY(monitor.holdsSleepDelay());
        QCOMPARE(inhibitors().held, 1u);
        QTRY_COMPARE(monitor.sessionPath(), sessionPath);
        QCOMPARE(began.size(), 1);
        QVERIFY(lines().isEmpty());
    }

    void withoutLogind_data()
    {
        QTest::addColumn<bool>("busUp");
        QTest::addColumn<QString>("line");
        QTest::newRow("bus without logind")
            << true << "[idle-watch] logind not reachable — sleep and screen lock are not counted as idle";
        QTest::newRow("no system bus")
            << false
            << "[idle-watch] logind not reachable (no system bus) — sleep and screen lock are not counted as idle";
    }

    void withoutLogind()
    {
        QFETCH(bool, busUp);
        QFETCH(QString, line);
        const QString noBusName = QStringLiteral("dorvik-no-bus");
        QDBusConnection bus = busUp
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(
                QStringLiteral("unix:path=") + m_logind.folder() + QStringLiteral("/none"), noBusName);
        {
            LogindAwayMonitor monitor(Clock::system(), bus);
            QSignalSpy began(&monitor, &AwaySource::awayBegan);
            // start is called twice to show that the unreachable-logind line is written only once.
            monitor.start();
            monitor.start();
            QTRY_COMPARE(lines(), QStringList { line });
            if (busUp) {
                // Once this round trip is answered, every earlier answer has arrived as well.
                QVERIFY(!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value());
                // Events that came with the answers are handled before the final check that no
                // further line appeared.
                QCoreApplication::processEvents();
            }
            QCOMPARE(lines(), QStringList { line });
            QVERIFY(began.isEmpty());
            QVERIFY(!monitor.isAway());
            QVERIFY(!monitor.holdsSleepDelay());
        }
        if (!busUp)
            QDBusConnection::disconnectFromBus(noBusName);
    }

private:
    [[nodiscard]] bool startStandin(const QStringList& args = {}) { return m_logind.start(args); }
    void stopStandin() { m_logind.stop(); }
    [[nodiscard]] bool control(const QString& method, bool value) { return m_logind.control(method, value); }
    [[nodiscard]] Inhibitors inhibitors() { return m_logind.inhibitors(); }

    // Lines may come from the watcher thread as well.
    QStringList lines()
    {
        // The list is copied under the lock because the sink can append from another thread at the
        // same time.
        QMutexLocker lock(&m_linesMutex);
        return m_lines;
    }

    test::LogindStandin m_logind;
    QMutex m_linesMutex;
    QStringList m_lines;
};

QTEST_GUILESS_MAIN(TestIdleAcrossSleep)
#include "TestIdleAcrossSleep.moc"
