// The global shortcut of a Wayland session with the real dorvik binary against the real stand-in
// service: the program runs with WAYLAND_DISPLAY pointing to a headless sway (so the session counts
// as Wayland and the portal is chosen) and its window on the test desktop's X server (so that it can
// be typed into), with the stand-in desktop portal (portal_standin.py) on the session bus. The
// portal's activations start and stop the timer, checked in the service's data; its refusal and its
// silence end in the warning with their texts and leave nothing registered; a combination saved in
// the Global shortcut dialog replaces the session; sign-out closes it.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/HeadlessCompositor.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::xdotool;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");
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

class StandinPortal {
public:
    StandinPortal()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
            { test::sourceDir() + QStringLiteral("/tests/host/portal_standin.py"), QStringLiteral("--registry") });
    }
    ~StandinPortal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }
    [[nodiscard]] bool waitUntilReady()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && clock.elapsed() < 20'000)
            m_process.waitForReadyRead(200);
        return m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }
    QString steer(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/dorvik/PortalStandin"), QStringLiteral("org.dorvik.PortalStandin"), method);
        call.setArguments(args);
        m_reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
        return m_reply.type() == QDBusMessage::ErrorMessage ? m_reply.errorMessage() : QString();
    }
    QJsonObject state()
    {
        if (!steer(QStringLiteral("State")).isEmpty())
            return {};
        return QJsonDocument::fromJson(m_reply.arguments().value(0).toString().toUtf8()).object();
    }
    QJsonArray binds() { return state()[QStringLiteral("binds")].toArray(); }
    qsizetype count(const char* which) { return state()[QLatin1StringView(which)].toArray().size(); }

private:
    QProcess m_process;
    QDBusMessage m_reply;
};

// The dorvik process in a Wayland session; what it writes on standard error is kept and passed on.
class App {
public:
    explicit App(const QString& waylandSocket)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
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

class Service {
public:
    Service(const QString& baseUrl, const QString& email)
        : m_api(baseUrl)
        , m_session(m_api.signIn(email))
    {
    }
    qint64 runningId()
    {
        const QJsonObject entry
            = m_api
                  .get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(m_session.userId),
                      m_session)
                  .result()[QStringLiteral("timeEntry")]
                  .toObject();
        return entry[QStringLiteral("isRunning")].toBool() ? entry[QStringLiteral("id")].toInteger() : 0;
    }

private:
    test::ServiceCaller m_api;
    test::ServiceCaller::Session m_session;
};

QJsonObject bindOf(const QString& id, const QString& trigger)
{
    return { { "id", id }, { "description", "Start or stop the timer" }, { "preferred_trigger", trigger } };
}

QJsonObject lastBind(StandinPortal& portal)
{
    QJsonObject bind = portal.binds().last().toObject();
    bind.remove(QStringLiteral("session"));
    return bind;
}

} // namespace

class TestPortalShortcutE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString whyNot = m_compositor.start(QStringLiteral("sway"));
        if (!whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        m_socket = m_compositor.socketPath();
    }

    void init()
    {
        run(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
                QStringLiteral("username"), QStringLiteral("session") });
        QVERIFY(savedSession().isEmpty());
    }

    // Bound at sign-in as stored; two activations start and stop the timer, a deactivation alone does
    // nothing; a combination saved in the dialog closes the old session and binds the new one; sign-out
    // closes the session.
    void activationsToggleTheTimer()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.globalHotkey"), QStringLiteral("Ctrl+Alt+K") } })
                     .isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());

        App app(m_socket);
        signIn(QStringLiteral("ada@dorvik.test"));
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 1, 20'000);
        QCOMPARE(portal.binds().size(), 1);
        QCOMPARE(lastBind(portal), bindOf("Ctrl+Alt+K", "CTRL+ALT+k"));
        // The application id was registered before the portal's first call.
        QCOMPARE(
            portal.state()["app_ids"].toObject().begin()->toString(), QStringLiteral("com.karvelin.dorvik.desktop"));
        QCOMPARE(portal.state()["calls"].toArray().first().toString(), QStringLiteral("Register"));
        QTRY_VERIFY_WITH_TIMEOUT(app.log().contains(QStringLiteral(
                                     "[global-shortcut] Wayland session: shortcuts through the desktop portal")),
            10'000);

        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > 0, 10'000);
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        const qint64 started = service.runningId();
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, 10'000);
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        // A deactivation alone changes nothing (a stop or a start reaches the service within a second).
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QTest::qWait(3'000);
        QCOMPARE(service.runningId(), 0);
        QVERIFY(started > 0);

        // Another combination, recorded and saved in the Global shortcut dialog.
        openSettingsMenu();
        keys({ QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
            QStringLiteral("Return") });
        QTRY_VERIFY_WITH_TIMEOUT(!dialogWindow().isEmpty(), 10'000);
        // While the dialog records, the old session is given back.
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("closed"), 1, 10'000);
        keys({ QStringLiteral("ctrl+alt+j") });
        // A click beside the capture area, then Enter: Save.
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), dialogWindow(), QStringLiteral("12"),
            QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("1") });
        keys({ QStringLiteral("Return") });
        QTRY_VERIFY_WITH_TIMEOUT(dialogWindow().isEmpty(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(portal.binds().size(), 2, 10'000);
        QCOMPARE(lastBind(portal), bindOf("Ctrl+Alt+J", "CTRL+ALT+j"));
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 1, 10'000);
        QCOMPARE(portal.count("closed"), 1);
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+J") }), QString());
        QTRY_VERIFY_WITH_TIMEOUT(service.runningId() > started, 10'000);

        // Sign out ("Sign out" is the last item that can be chosen): the session is closed.
        openSettingsMenu();
        keys({ QStringLiteral("Up"), QStringLiteral("Return") });
        QTRY_VERIFY_WITH_TIMEOUT(savedSession().isEmpty(), 15'000);
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 0, 10'000);
        QCOMPARE(portal.count("closed"), 2);
        QVERIFY(app.isRunning());
    }

    // A refusal and a portal that never answers the session: the warning with the portal's text,
    // nothing left open, and the program runs on.
    void refusalAndSilence_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << "refuse"
                                 << R"(The desktop refused the global shortcut "Ctrl+Alt+K")";
        // The program waits 15 s for a session.
        QTest::newRow("silent") << "silent-session"
                                << R"(The desktop did not answer the request for the global shortcut "Ctrl+Alt+K")";
    }

    void refusalAndSilence()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.globalHotkey"), QStringLiteral("Ctrl+Alt+K") } })
                     .isEmpty());
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        QCOMPARE(portal.steer(QStringLiteral("SetMode"), { mode, QString() }), QString());

        App app(m_socket);
        signIn(QStringLiteral("ada@dorvik.test"));
        QTRY_VERIFY_WITH_TIMEOUT(app.log().contains(hotkeyWarning + QStringLiteral("Ctrl+Alt+K: ") + text), 40'000);
        QVERIFY(app.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 0, 10'000);
    }

private:
    static QString writePreferences(const test::DevServerProcess& server, QJsonObject preferences)
    {
        preferences.insert(QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl());
        preferences.insert(QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1"));
        return test::writePreferences(preferences);
    }

    static QString dialogWindow()
    {
        return run(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Global shortcut$") })
            .section(QLatin1Char('\n'), 0, 0);
    }

    // The settings menu: the header's last button, left of the window buttons.
    static void openSettingsMenu()
    {
        const QString window = mainWindow();
        QVERIFY(!window.isEmpty());
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        QTest::qWait(500);
        int width = 0;
        for (const test::Geometry& g : test::dorvikWindows()) {
            if (g.id == window)
                width = g.width;
        }
        QVERIFY(width > 0);
        const qsizetype before = test::dorvikWindows().size();
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(width - 2 * 46 - 18),
            QStringLiteral("22"), QStringLiteral("click"), QStringLiteral("1") });
        QTRY_VERIFY_WITH_TIMEOUT(test::dorvikWindows().size() > before, 5'000);
    }

    // Types the credentials into the sign-in screen.
    static void signIn(const QString& email)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        QTest::qWait(500);
        type(email);
        keys({ QStringLiteral("Tab") });
        type(test::DevServerProcess::seedPassword());
        keys({ QStringLiteral("Return") });
        QTRY_VERIFY_WITH_TIMEOUT(!savedSession().isEmpty(), 20'000);
    }

    test::HeadlessCompositor m_compositor;
    QString m_socket;
};

QTEST_GUILESS_MAIN(TestPortalShortcutE2E)
#include "TestPortalShortcutE2E.moc"
