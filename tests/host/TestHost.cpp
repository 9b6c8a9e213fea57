/*
 * Builds a real Host (window, tray and bridge) on the X display the tests run on, and checks
 * several things: the saved window state and taskbar flag at start-up, hiding on close, the window
 * shown on an idle return, each host command being registered, and a full quit through the tray
 * menu of a separate process. init gives every test a fresh temporary XDG_CONFIG_HOME, so the
 * files a test writes before create() are the ones the Host reads. cleanup destroys the Host
 * before the next init replaces that folder. Window-manager state and input go through xdotool and
 * the _NET_WM_STATE property, using the shared test tools.
 */
#include "host/Host.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/platform/Diagnostics.h"
#include "host/tray/TrayController.h"
#include "tests/host/ShellTestTools.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace dorvik;

namespace {

void writeFile(const QString& path, const QByteArray& data)
{
    // The parent folder is created first because the config folder does not exist yet in a fresh
    // temporary home.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY inside a helper only returns from the helper, but the failure is still recorded
    // against the running test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

bool skipsTaskbar(const QWidget& w)
{
    // The window manager leaves a window out of the taskbar when the skip-taskbar atom is in the
    // window's _NET_WM_STATE list, so reading that list shows what the window manager was asked to
    // do.
    return test::netWmState(w.winId()).contains(QLatin1StringView("_NET_WM_STATE_SKIP_TASKBAR"));
}

// Windows of process `pid` that are mapped now.
int visibleWindowsOf(qint64 pid)
{
    const QString out = test::runTool(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid) });
    // xdotool prints one window id per line, and empty parts are dropped, so no output counts as
    // zero windows rather than one.
    return static_cast<int>(out.split(u'\n', Qt::SkipEmptyParts).size());
}

} // namespace

// Each test slot gets its own Host from create(). m_home and m_configDir are renewed in init, so
// config files written by one test never reach another.
class TestHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // XDG_CONFIG_HOME is set before any Host exists, so the Host's config lands under this
        // directory. Replacing the unique_ptr removes the previous test's directory.
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path()));
        // This subfolder is where the tests below write the files the Host reads and where they
        // look for the files it saves.
        m_configDir = QDir(m_home->path()).filePath(QStringLiteral("com.karvelin.dorvik.desktop"));
    }

    // The Host is destroyed here, while the temporary home still exists, so anything it writes on
    // the way out goes to this test's folder.
    void cleanup() { m_host.reset(); }

    void savedFrameIsRemovedAtStart()
    {
        // The saved frame has decorations on. The Host must keep the position and size (50, 60,
        // 450×650) but come up undecorated.
        writeFile(m_configDir + QStringLiteral("/.window-state.json"),
            R"({"main": {"x": 50, "y": 60, "width": 450, "height": 650, "decorations": true, "visible": true}})");
        create();
        MainWindow& w = *m_host->window();
        QVERIFY(!w.isDecorated());
        QCOMPARE(w.geometry(), QRect(50, 60, 450, 650));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Without decorations, frame and client geometry must end up equal. QTRY_ is used because
        // the window manager settles the frame some time after the window is exposed.
        QTRY_COMPARE(w.frameGeometry(), w.geometry());
        // The tray is there with its start-up menu.
        QCOMPARE(m_host->tray()->icon().contextMenu()->actions().size(), 3);
        QCOMPARE(m_host->tray()->icon().toolTip(), QStringLiteral("Dorvik"));
    }

    void closeKeepsProcessTrayAndPage_data()
    {
        // The close test runs twice: once through the window manager with a key press, and once
        // through the bridge command.
        QTest::addColumn<bool>("throughCommand");
        QTest::newRow("Alt+F4") << false;
        QTest::newRow("plugin:window|close") << true;
    }

    void closeKeepsProcessTrayAndPage()
    {
        QFETCH(bool, throughCommand);
        create();
        MainWindow& w = *m_host->window();
        auto* page = new QLabel(QStringLiteral("page"));
        // The QPointer becomes null if closing deletes the label, which the end of the test uses
        // to prove the page survived.
        const QPointer<QLabel> pageRef(page);
        w.setContent(page);
        w.show();
        w.activateWindow();
        // Alt+F4 goes to the active window, so the test waits until this window holds focus.
        QVERIFY(QTest::qWaitForWindowActive(&w));

        if (throughCommand)
            QVERIFY(test::callSync(*m_host->bridge(), QStringLiteral("plugin:window|close")).ok);
        else
            test::xdotool({ QStringLiteral("key"), QStringLiteral("alt+F4") });
        // Closing only hides the window. The tray icon stays visible, so the process still has a
        // way to bring it back.
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(m_host->tray()->icon().isVisible());
        // Qt lets go of the focus a moment after the window is gone.
        QTRY_VERIFY(QGuiApplication::focusWindow() != w.windowHandle());

        // The window is reopened through the tray menu's action named "open", the same action a
        // user click triggers.
        m_host->tray()->icon().contextMenu()->findChild<QAction*>(QStringLiteral("open"))->trigger();
        QTRY_VERIFY(w.isVisibleAndFocused());
        QVERIFY(!pageRef.isNull());
        QCOMPARE(w.content(), page);
    }

    // With a shortened pass and a one-second threshold the real idle time of the test display is used:
    // the onset comes by itself, the return with a pointer move.
    void idleReturnShowsTheWindowFirst()
    {
        Timing timing;
        // A 100 ms pass makes the watcher poll often enough to see both onset and return within
        // the 10 s timeouts below.
        timing.idlePass = std::chrono::milliseconds(100);
        create(timing);
        MainWindow& w = *m_host->window();

        // The sink may be called from the watcher's thread, so the collected lines are guarded by
        // this mutex.
        std::mutex mutex;
        QStringList lines;
        // setSink hands back the sink that was in place. It is put back once the event has
        // arrived, before the lambda's captured locals go out of scope.
        const auto previous = diag::setSink([&](const QString& line) {
            const std::lock_guard lock(mutex);
            lines << line;
        });
        const auto sawLine = [&](const char* start) {
            const std::lock_guard lock(mutex);
            return std::any_of(
                lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(QLatin1StringView(start)); });
        };

        QList<QJsonValue> payloads;
        bool windowShownBeforeEvent = false;
        // This records, at the moment the event is delivered, whether the window is already
        // visible. The test requires that it was shown before the event went out.
        const auto subscription = m_host->bridge()->listen(QStringLiteral("idle:returned"), [&](const QJsonValue& v) {
            payloads << v;
            windowShownBeforeEvent = w.isVisible();
        });

        // A one-second threshold lets the test display's own idle time cross it with no action by
        // the test.
        QVERIFY(test::callSync(*m_host->bridge(), QStringLiteral("idle_watch_set"), { { "thresholdSeconds", 1 } }).ok);
        QTRY_VERIFY_WITH_TIMEOUT(sawLine("[idle-watch] onset recorded"), 10'000);
        // The reported return may be up to one second before this moment. For example, with
        // inputAtMs = 10'000, any returnedAtMs from 9'000 up to the current time passes.
        const qint64 inputAtMs = QDateTime::currentMSecsSinceEpoch();
        test::xdotool(
            { QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("3"), QStringLiteral("3") });
        QTRY_COMPARE_WITH_TIMEOUT(payloads.size(), 1, 10'000);
        diag::setSink(previous);

        QVERIFY(windowShownBeforeEvent);
        QTRY_VERIFY(w.isVisibleAndFocused());
        const QByteArray json = QJsonDocument(payloads.first().toObject()).toJson(QJsonDocument::Compact);
        // This checks that the payload is a JSON object whose first serialized member is
        // idleStartedAtMs.
        QVERIFY2(json.startsWith(R"({"idleStartedAtMs":)"), json.constData());
        const qint64 started = payloads.first()[QLatin1StringView("idleStartedAtMs")].toInteger();
        const qint64 returned = payloads.first()[QLatin1StringView("returnedAtMs")].toInteger();
        QVERIFY2(started > 0 && started <= returned, json.constData());
        QVERIFY2(returned >= inputAtMs - 1000 && returned <= QDateTime::currentMSecsSinceEpoch(), json.constData());
    }

    void dockFlagOfAnEarlierRun()
    {
        // A flag file containing "1", left by an earlier run, asks for the taskbar entry to be
        // hidden from the start.
        writeFile(m_configDir + QStringLiteral("/dock_hidden"), "1");
        create();
        MainWindow& w = *m_host->window();
        QVERIFY(!w.isTaskbarVisible());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(skipsTaskbar(w));

        // Turning the entry back on must also rewrite the flag to "0", so the next run starts with
        // the entry shown.
        QVERIFY(test::callSync(*m_host->bridge(), QStringLiteral("set_dock_visible"), { { "visible", true } }).ok);
        QTRY_VERIFY(!skipsTaskbar(w));
        QFile flag(m_configDir + QStringLiteral("/dock_hidden"));
        QVERIFY(flag.open(QIODevice::ReadOnly));
        QCOMPARE(flag.readAll(), QByteArray("0"));
    }

    // Run with DORVIK_TEST_NO_TRAY=1 (TestHostWithoutTray): a tray host starts, then goes away, while
    // the program runs with the taskbar entry hidden by the user's choice.
    void dockFlagFollowsTheTray()
    {
        // This test only means something in the variant started without a tray host. Elsewhere a
        // tray is already present.
        if (!qEnvironmentVariableIsSet("DORVIK_TEST_NO_TRAY"))
            QSKIP("runs without a tray host at first");
        writeFile(m_configDir + QStringLiteral("/dock_hidden"), "1");
        create();
        MainWindow& w = *m_host->window();
        HostBridge& bridge = *m_host->bridge();
        QList<QJsonValue> changes;
        // Every tray:shown-changed payload is kept in order, so the exact sequence true, then true
        // and false, can be compared.
        const auto subscription
            = bridge.listen(QStringLiteral("tray:shown-changed"), [&](const QJsonValue& v) { changes << v; });
        const auto trayShown = [&] { return test::callSync(bridge, QStringLiteral("tray_is_shown")).value; };

        // No tray: nothing else could bring the window back, so the entry stays.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Pending events are handled before the state is read, since a condition expected to stay
        // false cannot be waited for with QTRY.
        QCoreApplication::processEvents();
        QVERIFY(!skipsTaskbar(w));
        QCOMPARE(trayShown(), QJsonValue(false));

        // A tint2 panel acts as the tray host. Its output is discarded.
        QProcess panel;
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.setStandardErrorFile(QProcess::nullDevice());
        panel.start(QStringLiteral("tint2"),
            { QStringLiteral("-c"), test::sourceDir() + QStringLiteral("/scripts/test-env.d/tint2rc") });
        // Once a tray appears, the stored hidden choice takes effect and the entry is removed.
        QTRY_COMPARE_WITH_TIMEOUT(changes, QList<QJsonValue> { true }, 20'000);
        QTRY_VERIFY(skipsTaskbar(w));
        QCOMPARE(trayShown(), QJsonValue(true));

        // Killing the panel removes the tray. The entry must come back, while the stored choice
        // stays "1".
        panel.kill();
        QVERIFY(panel.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(changes, (QList<QJsonValue> { true, false }), 20'000);
        QTRY_VERIFY(!skipsTaskbar(w));
        QCOMPARE(trayShown(), QJsonValue(false));
        // The choice itself stays as the user made it.
        QFile flag(m_configDir + QStringLiteral("/dock_hidden"));
        QVERIFY(flag.open(QIODevice::ReadOnly));
        QCOMPARE(flag.readAll(), QByteArray("1"));
        QVERIFY(!w.taskbarVisibleChoice());
    }

    void everyHostCommandIsThere_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        // There is one row per command the Host must register, each with minimal valid arguments.
        // For example, secret_get with a key never stored still has to answer ok.
        QTest::newRow("tray_set_state") << "tray_set_state" << QJsonObject { { "running", false } };
        QTest::newRow("tray_set_signed_out") << "tray_set_signed_out" << QJsonObject {};
        QTest::newRow("tray_is_shown") << "tray_is_shown" << QJsonObject {};
        QTest::newRow("idle_watch_set") << "idle_watch_set" << QJsonObject { { "thresholdSeconds", 0 } };
        QTest::newRow("idle_seconds") << "idle_seconds" << QJsonObject {};
        QTest::newRow("secret_get") << "secret_get" << QJsonObject { { "key", "never-stored" } };
        QTest::newRow("set_dock_visible") << "set_dock_visible" << QJsonObject { { "visible", true } };
        QTest::newRow("plugin:window|is_visible") << "plugin:window|is_visible" << QJsonObject {};
        QTest::newRow("plugin:app|version") << "plugin:app|version" << QJsonObject {};
    }

    void everyHostCommandIsThere()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        create();
        const BridgeAnswer a = test::callSync(*m_host->bridge(), command, args);
        QVERIFY2(a.ok, qPrintable(a.error));
    }

    // Google sign-in is a host command too; its flow has its own suite (a call without a secret
    // only shows that the command is there).
    void googleSignInIsThere()
    {
        create();
        // The error names the missing clientSecret. That proves the command is registered, since
        // an unknown name would be answered with "Command google_sign_in not found".
        const BridgeAnswer a
            = test::callSync(*m_host->bridge(), QStringLiteral("google_sign_in"), { { "clientId", "id" } });
        QCOMPARE(a.error, QStringLiteral("command google_sign_in missing required key clientSecret"));
    }

    // "Quit Dorvik" from the real menu of a host in its own process, with a timer running: exit code 0,
    // and the window state saved on the way out.
    void quitItemEndsTheProcess()
    {
        // The shell test app runs as its own process with the same temporary config home, so the
        // state file it writes on exit can be read back here.
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->path());
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(DORVIK_SHELL_TEST_APP), {});
        QVERIFY(app.waitForStarted());
        // The app's first output line is "tray " followed by the tray icon's window id. mid(5)
        // cuts off that five-character prefix.
        QTRY_VERIFY_WITH_TIMEOUT(app.canReadLine(), 20'000);
        const QString line = QString::fromUtf8(app.readLine()).trimmed();
        QVERIFY2(line.startsWith(QLatin1StringView("tray ")), qPrintable(line));
        const QString icon = line.mid(5);

        // The popup menu is a newly mapped window of the process, so a count of before + 1 shows
        // the menu is open.
        const int before = visibleWindowsOf(app.processId());
        // A right click (button 3) at 8,8 inside the tray icon's window opens its context menu.
        test::xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), icon,
            QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("3") });
        QTRY_COMPARE(visibleWindowsOf(app.processId()), before + 1);
        // The open menu has the keyboard: from no selection, Up selects the last item, "Quit Dorvik".
        test::xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });

        // The process must end on its own within ten seconds, normally and with exit code 0.
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QFile state(m_configDir + QStringLiteral("/.window-state.json"));
        QVERIFY(state.open(QIODevice::ReadOnly));
        const QJsonObject main
            = QJsonDocument::fromJson(state.readAll()).object().value(QLatin1StringView("main")).toObject();
        // toBool(true) makes a missing "decorations" key fail the comparison instead of passing as
        // false.
        QCOMPARE(main.value(QLatin1StringView("width")).toInt(), 400);
        QCOMPARE(main.value(QLatin1StringView("decorations")).toBool(true), false);
    }

private:
    void create(const Timing& timing = {})
    {
        QString error;
        // On failure the Host is null, and the error text is printed as the reason the test stops.
        m_host = Host::create(Clock::system(), timing, &error);
        QVERIFY2(m_host, qPrintable(error));
    }

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_configDir;
    std::unique_ptr<Host> m_host;
};

QTEST_MAIN(TestHost)
#include "TestHost.moc"
