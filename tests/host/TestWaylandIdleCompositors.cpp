#include "host/HostBridge.h"
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/linux/MutterIdleMonitorSource.h"
#include "lib/clock/Clock.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// One real compositor without a screen, on a runtime folder of its own: sway (headless backend, run as
// "nobody" when the test runs as root, which sway refuses), KWin (virtual backend, from a copy of its
// binary without the file capability a container refuses) or Mutter (headless, on the test's session
// bus, where its idle monitor is).
class HeadlessCompositor {
public:
    ~HeadlessCompositor() { stop(); }

    // Empty when it runs, else why it could not start.
    QString start(const QString& name)
    {
        const QString program = QStandardPaths::findExecutable(name == QLatin1String("kwin") ? "kwin_wayland" : name);
        if (program.isEmpty())
            return name + QStringLiteral(" is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM" })
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        const QString socketName = QStringLiteral("wayland-dorvik");

        if (name == QLatin1String("sway")) {
            // sway names its socket itself, in a runtime folder that must be its user's.
            const QString runtime = m_dir.filePath(QStringLiteral("run"));
            QDir().mkdir(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile config(m_dir.filePath(QStringLiteral("config")));
            if (!config.open(QIODevice::WriteOnly) || config.write("xwayland disable\n") < 0)
                return QStringLiteral("cannot write sway's configuration");
            config.close();
            env = QProcessEnvironment();
            env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
            env.insert(QStringLiteral("HOME"), m_dir.path());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
            env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
            env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
            QStringList args { QStringLiteral("-c"), config.fileName() };
            QString command = program;
            if (::geteuid() == 0) {
                const passwd* nobody = ::getpwnam("nobody");
                if (!nobody)
                    return QStringLiteral("no user \"nobody\" to run sway as");
                QFile::setPermissions(m_dir.path(),
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
                if (::chown(QFile::encodeName(runtime).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                    return QStringLiteral("cannot hand the runtime folder to \"nobody\"");
                args = QStringList { QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                    QStringLiteral("--"), program }
                    + args;
                command = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
                if (command.isEmpty())
                    return QStringLiteral("setpriv is not installed");
            }
            m_socketDir = runtime;
            launch(command, args, env);
        } else if (name == QLatin1String("kwin")) {
            const QString copy = m_dir.filePath(QStringLiteral("kwin_wayland"));
            if (!QFile::copy(program, copy))
                return QStringLiteral("cannot copy kwin_wayland");
            m_socketDir = m_dir.path();
            m_socketName = socketName;
            launch(copy,
                { QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
                    socketName, QStringLiteral("--width"), QStringLiteral("800"), QStringLiteral("--height"),
                    QStringLiteral("600") },
                env);
        } else {
            m_socketDir = m_dir.path();
            m_socketName = socketName;
            launch(program,
                { QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"), QStringLiteral("800x600"),
                    QStringLiteral("--wayland"), QStringLiteral("--no-x11"), QStringLiteral("--wayland-display"),
                    socketName },
                env);
        }
        // Up once its socket is there (and, for Mutter, its idle monitor is on the bus).
        const bool mutter = name == QLatin1String("mutter");
        for (int i = 0; i < 600 && m_process.state() != QProcess::NotRunning; ++i) {
            if (!socketPath().isEmpty()
                && (!mutter || MutterIdleMonitorSource::isOffered(QDBusConnection::sessionBus())))
                return {};
            QTest::qWait(50);
        }
        const QString output = QString::fromLocal8Bit(m_process.readAll()).right(600);
        stop();
        return name + QStringLiteral(" did not start: ") + output;
    }

    // The compositor's socket, empty until it exists.
    [[nodiscard]] QString socketPath() const
    {
        const QStringList names
            = QDir(m_socketDir)
                  .entryList({ m_socketName.isEmpty() ? QStringLiteral("wayland-*") : m_socketName }, QDir::System);
        for (const QString& name : names) {
            if (!name.endsWith(QLatin1String(".lock")))
                return QDir(m_socketDir).filePath(name);
        }
        return {};
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(15'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

private:
    void launch(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_socketDir;
    QString m_socketName;
};

} // namespace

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

        HeadlessCompositor server;
        const QString whyNot = server.start(compositor);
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
