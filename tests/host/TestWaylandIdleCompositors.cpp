#include "host/HostBridge.h"
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/linux/MutterIdleMonitorSource.h"
#include "lib/clock/Clock.h"
#include "tests/support/HeadlessCompositor.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

// Idle time read through the factory's choice under real compositors: which source each one gets, that
// the idle time grows without input and starts again at a key press, and that a compositor gone makes
// every reading fail with a text that says so.
class TestWaylandIdleCompositors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        diag::setSink([this](const QString& line) {
            QMutexLocker lock(&m_linesMutex);
            m_lines << line;
        });
    }
    void cleanup()
    {
        diag::setSink({});
        qunsetenv("WAYLAND_DISPLAY");
    }

    void idleFromTheCompositor_data()
    {
        QTest::addColumn<QString>("compositor");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("failure");

        const QString lost = QStringLiteral("Idle time unavailable: the connection to the Wayland compositor was lost");
        // Debian 12's sway 1.7 predates ext-idle-notify-v1.
        QTest::newRow("sway") << "sway"
                              << "org_kde_kwin_idle" << lost;
        QTest::newRow("KWin") << "kwin"
                              << "ext-idle-notify-v1" << lost;
        // Mutter offers no Wayland idle protocol.
        QTest::newRow("Mutter") << "mutter"
                                << "org.gnome.Mutter.IdleMonitor"
                                << "GetIdletime failed";
    }

    void idleFromTheCompositor()
    {
        QFETCH(QString, compositor);
        QFETCH(QString, source);
        QFETCH(QString, failure);

        test::HeadlessCompositor server;
        // Mutter's idle monitor comes to the bus after its socket.
        const QString whyNot = server.start(compositor, [&compositor] {
            return compositor != QLatin1String("mutter")
                || MutterIdleMonitorSource::isOffered(QDBusConnection::sessionBus());
        });
        if (!whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        qputenv("WAYLAND_DISPLAY", QFile::encodeName(server.socketPath()));

        const Clock& clock = Clock::system();
        const qint64 begun = clock.nowMs();
        const std::unique_ptr<IdleSource> idle = createIdleSource(clock);
        QCOMPARE(lines(), QStringList { QStringLiteral("[idle-watch] Wayland session: idle time from ") + source });
        // The watcher reads from its own thread, as in the program.
        IdleWatcher watcher(*idle, clock, 200ms);
        HostBridge bridge;
        registerIdleCommands(bridge, watcher, *idle);
        watcher.setThreshold(2);
        watcher.start();

        // Without input the idle time grows; the last input it implies came before the source began.
        QTRY_VERIFY_WITH_TIMEOUT(idleSeconds(bridge) >= 3, 30'000);
        QVERIFY(lastInputMs(bridge) <= begun + 2000);
        QTRY_VERIFY(!lines().filter(QStringLiteral("[idle-watch] onset recorded")).isEmpty());

        // A key through the compositor's virtual keyboard: the idle time starts from it.
        if (compositor == QLatin1String("sway") && !QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty()) {
            const qint64 pressed = clock.nowMs();
            QCOMPARE(
                QProcess::execute(QStringLiteral("wtype"), { QStringLiteral("-k"), QStringLiteral("Shift_L") }), 0);
            QTRY_VERIFY_WITH_TIMEOUT(lastInputMs(bridge) >= pressed - 1000, 10'000);
            QVERIFY(lastInputMs(bridge) <= clock.nowMs());
        }

        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!test::callSync(bridge, QStringLiteral("idle_seconds")).ok, 15'000);
        QCOMPARE(test::callSync(bridge, QStringLiteral("idle_seconds")).error, failure);
        if (failure.startsWith(QLatin1String("Idle time unavailable"))) {
            QCOMPARE(lines().count(QStringLiteral(
                         "[idle-watch] idle time unavailable: the Wayland compositor closed the connection")),
                1);
        }
    }

private:
    static qint64 idleSeconds(HostBridge& bridge)
    {
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("idle_seconds"));
        return a.ok && a.value.isDouble() ? a.value.toInteger() : -1;
    }

    // The moment of the last input, as the idle time tells it (up to a second late by its rounding).
    static qint64 lastInputMs(HostBridge& bridge)
    {
        const qint64 now = Clock::system().nowMs();
        const qint64 idle = idleSeconds(bridge);
        return idle < 0 ? -1 : now - idle * 1000;
    }

    QStringList lines()
    {
        QMutexLocker lock(&m_linesMutex);
        return m_lines;
    }

    QMutex m_linesMutex;
    QStringList m_lines;
};

QTEST_GUILESS_MAIN(TestWaylandIdleCompositors)
#include "TestWaylandIdleCompositors.moc"
