// The desktop side of a working day with the real dorvik binary against the real stand-in service,
// driven from outside: the tray item read and clicked over D-Bus as a panel would (a stand-in
// StatusNotifierWatcher, sni_watcher.py, stands for the panel), the global hotkey pressed with xdotool
// while another X client has the focus, a real idle period on the X server, and the long-timer
// notification as the notification server (dunst) received it. Every outcome is checked in the
// service's data, the tray menu's layout, the X server's window state or the program's log.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/host/XPeer.h"
#include "tests/support/DBusMenuLayout.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

using namespace dorvik;
using test::dorvikWindows;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::xdotool;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");
const QString defaultCombination = QStringLiteral("CmdOrCtrl+Shift+Space");
const QString hotkeyWarning = QStringLiteral("[ui:warning] Could not register global hotkey ");

void keys(const QStringList& names)
{
    xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80") } + names);
    QTest::qWait(300);
}

void type(const QString& text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    QTest::qWait(300);
}

void pressHotkey()
{
    xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+space") });
}

QString activeWindow()
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") });
}

QString windowName(const QString& id)
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), id });
}

// Asks the window manager to close the main window, as Alt+F4 does for the user.
void closeMainWindow()
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
    keys({ QStringLiteral("alt+F4") });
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

private:
    QProcess m_process;
};

using test::MenuLine;

// The program's tray item as a panel sees it, found through the watcher it registered with.
class TrayItem {
public:
    // The menu as GetLayout answers it; empty while no item is registered or the call fails.
    QList<MenuLine> layout()
    {
        if (!find())
            return {};
        QDBusMessage getLayout = QDBusMessage::createMethodCall(
            m_service, m_menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(getLayout, QDBus::Block, 5'000);
        return test::menuLines(reply);
    }

    QStringList texts()
    {
        QStringList out;
        for (const MenuLine& line : layout())
            out << line.text;
        return out;
    }

    QString caption()
    {
        const QStringList all = texts();
        return all.isEmpty() ? QString() : all.first();
    }

    QStringList continueItems()
    {
        QStringList out;
        for (const QString& text : texts()) {
            if (text.startsWith(QLatin1StringView("Continue: ")))
                out << text;
        }
        return out;
    }

    // Sends the "clicked" event a panel sends when the user chooses the item with this label.
    [[nodiscard]] bool click(const QString& label)
    {
        int id = -1;
        for (const MenuLine& line : layout()) {
            if (line.text == label)
                id = line.id;
        }
        if (id < 0)
            return false;
        QDBusMessage event = QDBusMessage::createMethodCall(
            m_service, m_menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return QDBusConnection::sessionBus().call(event, QDBus::Block, 5'000).type() == QDBusMessage::ReplyMessage;
    }

private:
    bool find()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5'000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QStringList items
            = qdbus_cast<QStringList>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant());
        if (items.size() != 1)
            return false;
        const QString service = items.first().section(QLatin1Char('/'), 0, 0);
        if (service != m_service) {
            QDBusMessage menu = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            menu << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
            const QDBusMessage answer = QDBusConnection::sessionBus().call(menu, QDBus::Block, 5'000);
            if (answer.type() != QDBusMessage::ReplyMessage)
                return false;
            m_menuPath
                = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant())
                      .path();
            m_service = service;
        }
        return !m_menuPath.isEmpty();
    }

    QString m_service;
    QString m_menuPath;
};

// The dorvik process; what it writes on standard error is kept and passed on to ours.
class App {
public:
    App()
    {
        m_process.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            const QByteArray chunk = m_process.readAllStandardError();
            m_stderr += chunk;
            std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stderr);
        });
        m_process.start();
    }
    ~App()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] QString log() const { return QString::fromUtf8(m_stderr); }

private:
    QProcess m_process;
    QByteArray m_stderr;
};

// The service as seen by one signed-in user.
class Service {
public:
    Service(const QString& baseUrl, const QString& email)
        : m_api(baseUrl)
        , m_session(m_api.signIn(email))
    {
    }

    // The running entry's timeEntry object; empty while none runs.
    QJsonObject running()
    {
        const QJsonObject entry
            = m_api
                  .get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(m_session.userId),
                      m_session)
                  .result()[QStringLiteral("timeEntry")]
                  .toObject();
        return entry[QStringLiteral("isRunning")].toBool() ? entry : QJsonObject();
    }
    qint64 runningId() { return running()[QStringLiteral("id")].toInteger(); }

    QJsonObject entry(qint64 id)
    {
        const QJsonArray all
            = m_api.get(entriesRoute + QStringLiteral("GetAllForUser?UserId=%1").arg(m_session.userId), m_session)
                  .result()
                  .toArray();
        for (const QJsonValue& v : all) {
            if (v[QStringLiteral("timeEntry")][QStringLiteral("id")].toInteger() == id)
                return v[QStringLiteral("timeEntry")].toObject();
        }
        return {};
    }

    // A timer started `secondsAgo` ago by another device; its id.
    qint64 startTimer(const QString& notes, qint64 secondsAgo)
    {
        const QString startedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
        return m_api
            .post(entriesRoute + QStringLiteral("CreateAndStartTimeEntry"),
                { { QStringLiteral("userId"), m_session.userId }, { QStringLiteral("notes"), notes },
                    { QStringLiteral("timerStartedAt"), startedAt } },
                m_session)
            .result()[QStringLiteral("timeEntry")][QStringLiteral("id")]
            .toInteger();
    }

private:
    test::ServiceCaller m_api;
    test::ServiceCaller::Session m_session;
};

qint64 startedAtMs(const QJsonObject& entry)
{
    return QDateTime::fromString(entry[QStringLiteral("timeStartedAt")].toString(), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// The notifications the notification server has received, as "summary\nbody" texts. Those on show
// are closed first, which moves them to the history.
QStringList notificationHistory()
{
    run(QStringLiteral("dunstctl"), { QStringLiteral("close-all") });
    const QJsonObject history
        = QJsonDocument::fromJson(run(QStringLiteral("dunstctl"), { QStringLiteral("history") }).toUtf8()).object();
    QStringList out;
    for (const QJsonValue& group : history[QStringLiteral("data")].toArray()) {
        for (const QJsonValue& n : group.toArray()) {
            out << n[QStringLiteral("summary")][QStringLiteral("data")].toString() + QLatin1Char('\n')
                    + n[QStringLiteral("body")][QStringLiteral("data")].toString();
        }
    }
    return out;
}

} // namespace

class TestDesktopE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each case signs in itself: no session saved by an earlier one may be restored.
        run(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
                QStringLiteral("username"), QStringLiteral("session") });
        QVERIFY(savedSession().isEmpty());
        // Before the program, so that its tray item registers with it at start.
        m_watcher = std::make_unique<Watcher>();
        QVERIFY(m_watcher->waitUntilReady());
    }

    void cleanup() { m_watcher.reset(); }

    // Tray clicks start, stop and continue; the hotkey summons the window and toggles from another
    // application; the grab belongs to the signed-in user only.
    void trayAndHotkeyDay()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());
        const unsigned ctrlShift = test::XPeer::controlMask | test::XPeer::shiftMask;

        App app;
        TrayItem tray;
        signIn(tray, QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        // The main screen opens with the description box focused: the draft the tray starts from.
        type(QStringLiteral("Tray day"));

        closeMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        QVERIFY(app.isRunning());

        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > 0, 10'000);
        const qint64 first = service.runningId();
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Tray day"));
        QTRY_COMPARE_WITH_TIMEOUT(tray.texts(),
            QStringList({ "Tracking — 0:00 (off)", "---", "Open Dorvik", "Stop timer", "---", "Quit Dorvik" }), 10'000);

        QVERIFY(tray.click(QStringLiteral("Stop timer")));
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(tray.caption(), QStringLiteral("No timer running (off)"), 10'000);
        QVERIFY(tray.texts().contains(QStringLiteral("Start timer")));
        QVERIFY(!tray.texts().contains(QStringLiteral("Stop timer")));
        QTRY_COMPARE_WITH_TIMEOUT(tray.continueItems().value(0), QStringLiteral("Continue: Tray day"), 10'000);
        QVERIFY(tray.continueItems().size() <= 3);

        QVERIFY(tray.click(QStringLiteral("Continue: Tray day")));
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > first, 10'000);
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Tray day"));
        QVERIFY(!service.entry(first)[QStringLiteral("isRunning")].toBool());
        // The tray works without bringing the window back.
        QVERIFY(mainWindow().isEmpty());
        const qint64 continued = service.runningId();

        // From another application: the window comes up focused and the continued timer stops.
        peer.openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(peer.focused(), 10'000);
        pressHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty() && activeWindow() == mainWindow(), 10'000);
        QCOMPARE(windowName(mainWindow()), QStringLiteral("Dorvik"));
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, 10'000);
        QVERIFY(!service.entry(continued)[QStringLiteral("isRunning")].toBool());

        // Again from the other application: a new timer starts.
        QTRY_VERIFY_WITH_TIMEOUT(peer.focused(), 10'000);
        pressHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > continued, 10'000);
        const qint64 last = service.runningId();

        // The combination is the program's while signed in: another client cannot take it.
        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), test::XPeer::badAccess);

        // Sign out from the settings menu (the header's last button, left of the window buttons);
        // "Sign out" is the last item that can be chosen, so Up from the menu's end reaches it.
        const QString window = mainWindow();
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        QTest::qWait(500);
        const qsizetype windowsBefore = dorvikWindows().size();
        int width = 0;
        for (const test::Geometry& g : dorvikWindows()) {
            if (g.id == window)
                width = g.width;
        }
        QVERIFY(width > 0);
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(width - 2 * 46 - 18),
            QStringLiteral("22"), QStringLiteral("click"), QStringLiteral("1") });
        QTRY_VERIFY_WITH_TIMEOUT(dorvikWindows().size() > windowsBefore, 5'000);
        keys({ QStringLiteral("Up"), QStringLiteral("Return") });
        QTRY_VERIFY_WITH_TIMEOUT(savedSession().isEmpty(), 15'000);

        // Signed out, the grab is given back, and the combination no longer touches the timer.
        QTRY_COMPARE_WITH_TIMEOUT(peer.grab(QStringLiteral("space"), ctrlShift), 0, 10'000);
        peer.ungrab(QStringLiteral("space"), ctrlShift);
        QTRY_VERIFY_WITH_TIMEOUT(peer.focused(), 10'000);
        pressHotkey();
        QTest::qWait(2'000);
        QCOMPARE(service.runningId(), last);
        QVERIFY(app.isRunning());
    }

    // A tenant that requires a project: the hotkey brings the window up but cannot stop the timer.
    void strictTenantHotkeyKeepsTheTimer()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        Service service(server.baseUrl(), QStringLiteral("strict@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());

        App app;
        TrayItem tray;
        signIn(tray, QStringLiteral("strict@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > 0, 10'000);
        const qint64 id = service.runningId();
        QVERIFY(!service.running().contains(QStringLiteral("projectId")));
        QTRY_COMPARE_WITH_TIMEOUT(tray.texts().value(3), QStringLiteral("Stop timer"), 10'000);

        closeMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        peer.openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(peer.focused(), 10'000);
        pressHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty() && activeWindow() == mainWindow(), 10'000);
        // Long enough for a stop to reach the service, as it does within a second in the day above.
        QTest::qWait(3'000);
        QCOMPARE(service.runningId(), id);
        QCOMPARE(tray.texts().value(3), QStringLiteral("Stop timer"));
    }

    // Combinations already grabbed by another X client: the program runs on and says so in its log,
    // for the default and for a stored one.
    void combinationHeldByAnotherClient()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());
        const unsigned ctrlShift = test::XPeer::controlMask | test::XPeer::shiftMask;
        const unsigned ctrlAlt = test::XPeer::controlMask | peer.modifierOf(QStringLiteral("Alt_L"));
        QVERIFY(ctrlAlt != test::XPeer::controlMask);

        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), 0);
        {
            App app;
            TrayItem tray;
            signIn(tray, QStringLiteral("ada@dorvik.test"));
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY_WITH_TIMEOUT(app.log().contains(hotkeyWarning + defaultCombination), 10'000);
            QVERIFY(app.isRunning());
        }
        peer.ungrab(QStringLiteral("space"), ctrlShift);

        // Started again with a stored combination, signed in from the saved session.
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.globalHotkey"), QStringLiteral("Ctrl+Alt+K") } })
                     .isEmpty());
        QCOMPARE(peer.grab(QStringLiteral("k"), ctrlAlt), 0);
        App app;
        TrayItem tray;
        QTRY_COMPARE_WITH_TIMEOUT(tray.caption(), QStringLiteral("No timer running (off)"), 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(app.log().contains(hotkeyWarning + QStringLiteral("Ctrl+Alt+K")), 10'000);
        QVERIFY(app.isRunning());
        // The stored combination takes the place of the default, which is not grabbed instead.
        QVERIFY(!app.log().contains(hotkeyWarning + defaultCombination));
        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), 0);
        peer.ungrab(QStringLiteral("space"), ctrlShift);
        peer.ungrab(QStringLiteral("k"), ctrlAlt);
        QCOMPARE(service.runningId(), 0);
    }

    // A real idle period on the X server, answered with "Stop timer at …".
    void idleReturnStopsAtIdleStart()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.idleThresholdMinutes"), QStringLiteral("1") } })
                     .isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        App app;
        TrayItem tray;
        signIn(tray, QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > 0, 10'000);
        const qint64 id = service.runningId();
        const qint64 started = startedAtMs(service.running());

        // The last input comes a few seconds after the start, so the idle period begins inside the entry.
        QTest::qWait(4'000);
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200") });
        const qint64 idleFrom = QDateTime::currentMSecsSinceEpoch();

        // Waits 70 s for real, with no input at all: the one-minute threshold must pass on the X
        // server's own idle counter.
        QTest::qWait(70'000);

        xdotool({ QStringLiteral("mousemove"), QStringLiteral("420"), QStringLiteral("320") });
        // The prompt is a sheet inside the main window, which the return brought forward.
        QTRY_VERIFY_WITH_TIMEOUT(
            app.log().contains(QLatin1StringView("Idle prompt shown: You were idle for 1m")), 15'000);
        QVERIFY(service.runningId() == id);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), mainWindow(), 5'000);
        // From "Keep the time" past "Discard …" and "End at …" to "Stop timer at …".
        keys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return") });

        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, 10'000);
        const QJsonObject stopped = service.entry(id);
        QVERIFY(!stopped[QStringLiteral("isRunning")].toBool());
        const qint64 expected = (idleFrom - started) / 1000;
        const qint64 duration = stopped[QStringLiteral("duration")].toInteger();
        QVERIFY2(qAbs(duration - expected) <= 2,
            qPrintable(QStringLiteral("duration %1 s, idle began %2 s after the start").arg(duration).arg(expected)));
    }

    // A timer left running on another device, past the threshold: one notification at sign-in.
    void longTimerReminderReachesTheNotificationServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dunstctl")).isEmpty())
            QSKIP("dunstctl is not installed: the notification server's history cannot be read");
        QProcess probe;
        probe.start(QStringLiteral("dunstctl"), { QStringLiteral("history") });
        if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
            QSKIP("no dunst notification server answers on the session bus");

        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(
            !writePreferences(server, { { QStringLiteral("dorvik.longTimerHours"), QStringLiteral("4") } }).isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        QVERIFY(service.startTimer(QStringLiteral("Forgotten"), 5 * 3600) > 0);

        App app;
        TrayItem tray;
        signIn(tray, QStringLiteral("ada@dorvik.test"), QStringLiteral("Tracking — 5:00 (off)"));
        if (QTest::currentTestFailed())
            return;

        const QString expected = QStringLiteral("Still working?\nYour timer has been running for 5h 00m. Stop it or "
                                                "discard time from the app if you're done.");
        QTRY_VERIFY_WITH_TIMEOUT(notificationHistory().contains(expected), 20'000);
        QTest::qWait(1'000);
        QCOMPARE(notificationHistory().count(expected), 1);
    }

private:
    static QString writePreferences(const test::DevServerProcess& server, QJsonObject preferences)
    {
        preferences.insert(QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl());
        preferences.insert(QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1"));
        return test::writePreferences(preferences);
    }

    // Types the credentials into the sign-in screen and waits until the signed-in screen has told the
    // tray its state.
    static void signIn(
        TrayItem& tray, const QString& email, const QString& caption = QStringLiteral("No timer running (off)"))
    {
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        QTest::qWait(500); // the sign-in screen appears once the restore has found nothing
        type(email);
        keys({ QStringLiteral("Tab") });
        type(test::DevServerProcess::seedPassword());
        keys({ QStringLiteral("Return") });
        QTRY_COMPARE_WITH_TIMEOUT(tray.caption(), caption, 20'000);
    }

    std::unique_ptr<Watcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestDesktopE2E)
#include "TestDesktopE2E.moc"
