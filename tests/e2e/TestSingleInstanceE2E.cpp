// One program per desktop session, with the real dorvik binary: a second start hands over to the
// running one and ends, the running one's window comes forward, and the panel (a stand-in
// StatusNotifierWatcher, sni_watcher.py) still holds exactly one tray item. Runs without any XEmbed
// tray, so the D-Bus item is the only tray a process has.
#include "E2ESupport.h"

#include "tests/support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::xdotool;

namespace {

QString activeWindow()
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") });
}

// The first mapped window whose X class name is `name`.
QString windowOfClass(const QString& name)
{
    return run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
            QLatin1Char('^') + name + QLatin1Char('$') })
        .section(QLatin1Char('\n'), 0, 0);
}

// The stand-in panel watcher; python3 from /usr/bin, as the one on PATH may lack the gi module.
class Watcher {
public:
    Watcher()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral(DORVIK_SNI_WATCHER) });
    }
    ~Watcher()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }

    // Waits for its "ready" line, that is until it owns the watcher's name.
    [[nodiscard]] bool waitUntilReady()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && clock.elapsed() < 10'000)
            m_process.waitForReadyRead(200);
        return m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }

    // The tray items registered now, as "bus name/object path".
    static QStringList items()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5'000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return qdbus_cast<QStringList>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant());
    }

private:
    QProcess m_process;
};

// One start of the dorvik binary; what it writes on standard error is passed on to ours.
class Dorvik {
public:
    explicit Dorvik(const QStringList& arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")), arguments);
    }
    ~Dorvik()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Waits for the process to end (a minute at most) and answers whether it ended on its own with 0.
    [[nodiscard]] bool endsWithZero()
    {
        // waitForFinished() is false for a process that has already ended.
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(60'000);
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    [[nodiscard]] QByteArray standardOutput() { return m_process.readAllStandardOutput(); }

private:
    QProcess m_process;
};

// Waits until the program runs as the user sees it: its window mapped, its tray item on the panel.
[[nodiscard]] bool shownWithTray()
{
    return QTest::qWaitFor([] { return !mainWindow().isEmpty(); }, 60'000)
        && QTest::qWaitFor([] { return Watcher::items().size() == 1; }, 30'000);
}

// The program's main windows that are mapped now.
qsizetype mainWindows()
{
    qsizetype count = 0;
    for (const test::Geometry& g : test::dorvikWindows())
        count += g.width >= 360 && g.height >= 480 ? 1 : 0;
    return count;
}

} // namespace

class TestSingleInstanceE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_watcher = std::make_unique<Watcher>();
        QVERIFY(m_watcher->waitUntilReady());
    }

    void cleanup() { m_watcher.reset(); }

    // Whatever state the running window is in, a second start (the launcher clicked while the program
    // started at login runs) ends at once with 0 and the running window is in front.
    void secondStartBringsTheFirstForward_data()
    {
        QTest::addColumn<QString>("away");
        QTest::newRow("closed to the tray") << QStringLiteral("close");
        QTest::newRow("minimised") << QStringLiteral("minimise");
        QTest::newRow("behind another window") << QStringLiteral("cover");
    }
    void secondStartBringsTheFirstForward()
    {
        QFETCH(QString, away);
        Dorvik first;
        QVERIFY(shownWithTray());
        const QString window = mainWindow();
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });

        // Another program, whose window takes the focus in the last case.
        QProcess other;
        const auto endOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(5'000);
        });
        if (away == QLatin1StringView("close")) {
            xdotool({ QStringLiteral("key"), QStringLiteral("alt+F4") });
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        } else if (away == QLatin1StringView("minimise")) {
            xdotool({ QStringLiteral("windowminimize"), QStringLiteral("--sync"), window });
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        } else {
            other.start(QStringLiteral("xmessage"),
                { QStringLiteral("-name"), QStringLiteral("other-program"), QStringLiteral("another program") });
            QTRY_VERIFY_WITH_TIMEOUT(!windowOfClass(QStringLiteral("other-program")).isEmpty(), 10'000);
            xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                windowOfClass(QStringLiteral("other-program")) });
            QTRY_VERIFY_WITH_TIMEOUT(activeWindow() != window, 10'000);
        }

        Dorvik second;
        QVERIFY2(second.endsWithZero(), "the second start did not hand over and end with 0");
        QVERIFY(second.standardOutput().isEmpty());
        QVERIFY(first.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(mainWindow(), window, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 10'000);
        QCOMPARE(Watcher::items().size(), 1);
    }

    // Two starts at the same moment (the login session and an impatient user): exactly one stays,
    // with one window and one tray item.
    void simultaneousStartsLeaveOne()
    {
        Dorvik a;
        Dorvik b;
        QTRY_VERIFY_WITH_TIMEOUT(!a.isRunning() || !b.isRunning(), 60'000);
        Dorvik& ended = a.isRunning() ? b : a;
        Dorvik& running = a.isRunning() ? a : b;
        QVERIFY(ended.endsWithZero());
        QVERIFY(running.isRunning());
        QVERIFY(shownWithTray());
        QCOMPARE(mainWindows(), 1);
        QCOMPARE(Watcher::items().size(), 1);
    }

private:
    std::unique_ptr<Watcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestSingleInstanceE2E)
#include "TestSingleInstanceE2E.moc"
