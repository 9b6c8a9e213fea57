// The global shortcut of a Wayland session with the real dorvik binary against the real stand-in
// service: the program runs with WAYLAND_DISPLAY pointing to a headless sway (so the session counts
// as Wayland and the portal is chosen) and its window on the test desktop's X server (so that it can
// be typed into), with the stand-in desktop portal (portal_standin.py) on the session bus. The
// portal's activations start and stop the timer, checked in the service's data; its refusal and its
// silence end in the warning with their texts and leave nothing registered; a combination saved in
// the Global shortcut dialog replaces the session; sign-out closes it.
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"
#include "tests/support/HeadlessCompositor.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace dorvik;
using test::savedSession;
using test::waitFor;

namespace {

const QString hotkeyWarning = QStringLiteral("[ui:warning] Could not register global hotkey ");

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
        const QDeadlineTimer deadline(test::waitBoundMs);
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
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
        test::clearSavedSession();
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
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());

        test::ProgramUnderTest app(inTheWaylandSession(true));
        app.signIn(QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 1, test::waitBoundMs);
        QCOMPARE(portal.binds().size(), 1);
        QCOMPARE(lastBind(portal), bindOf("Ctrl+Alt+K", "CTRL+ALT+k"));
        // The application id was registered before the portal's first call.
        QCOMPARE(
            portal.state()["app_ids"].toObject().begin()->toString(), QStringLiteral("com.karvelin.dorvik.desktop"));
        QCOMPARE(portal.state()["calls"].toArray().first().toString(), QStringLiteral("Register"));
        QVERIFY(waitFor([&] {
            return app.log().contains(
                QStringLiteral("[global-shortcut] Wayland session: shortcuts through the desktop portal"));
        }));

        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QVERIFY(waitFor([&] { return service.runningId() > 0; }));
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        const qint64 started = service.runningId();
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, test::waitBoundMs);
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        // A deactivation alone changes nothing: nothing happens for a while (a stop or a start reaches
        // the service within a second).
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Alt+K") }), QString());
        QTest::qWait(3'000);
        QCOMPARE(service.runningId(), 0);
        QVERIFY(started > 0);

        // Another combination, recorded and saved in the Global shortcut dialog.
        openSettingsMenu(app);
        test::pressKeys({ QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
            QStringLiteral("Down"), QStringLiteral("Return") });
        QVERIFY(!app.waitForActiveWindow(QStringLiteral("Global shortcut")).isEmpty());
        QVERIFY2(app.waitForFocus(test::ProgramUnderTest::named(QStringLiteral("Shortcut"))), app.where());
        // While the dialog records, the old session is given back.
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("closed"), 1, test::waitBoundMs);
        // Recorded once the capture area shows another combination; Save is then chosen from outside
        // the capture area, which keeps every key.
        const test::AtSpiObject capture = app.waitForControl(QStringLiteral("Shortcut"));
        const QString stored = app.reader().description(capture);
        test::pressKeys({ QStringLiteral("ctrl+alt+j") });
        QVERIFY(waitFor([&] { return app.reader().description(capture) != stored; }));
        QVERIFY(app.press(QStringLiteral("Save")));
        QVERIFY(waitFor([] { return test::windowTitled(QStringLiteral("Global shortcut")).isEmpty(); }));
        QTRY_COMPARE_WITH_TIMEOUT(portal.binds().size(), 2, test::waitBoundMs);
        QCOMPARE(lastBind(portal), bindOf("Ctrl+Alt+J", "CTRL+ALT+j"));
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 1, test::waitBoundMs);
        QCOMPARE(portal.count("closed"), 1);
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Alt+J") }), QString());
        QVERIFY(waitFor([&] { return service.runningId() > started; }));

        // Sign out ("Sign out" is the last item that can be chosen): the session is closed.
        openSettingsMenu(app);
        test::pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
        QVERIFY(waitFor([] { return savedSession().isEmpty(); }));
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 0, test::waitBoundMs);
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

        test::ProgramUnderTest app(inTheWaylandSession(false));
        app.signIn(QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        // The program waits 15 s for a silent portal's session: the bound is twice the usual.
        QVERIFY(app.waitForLogLine(
            QRegularExpression(QRegularExpression::escape(hotkeyWarning + QStringLiteral("Ctrl+Alt+K: ") + text)),
            2 * test::waitBoundMs));
        QVERIFY(app.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("open"), 0, test::waitBoundMs);
    }

private:
    static QString writePreferences(const test::DevServerProcess& server, QJsonObject preferences)
    {
        preferences.insert(QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl());
        preferences.insert(QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1"));
        return test::writePreferences(preferences);
    }

    // The program in the Wayland session, its windows on the test desktop's X server.
    test::ProgramUnderTest::Options inTheWaylandSession(bool accessible) const
    {
        return { .environment = { { QStringLiteral("WAYLAND_DISPLAY"), m_socket } }, .accessible = accessible };
    }

    // The settings menu, opened from its button in the header.
    static void openSettingsMenu(test::ProgramUnderTest& app)
    {
        app.activate();
        const qsizetype before = test::dorvikWindows().size();
        QVERIFY(app.press(QStringLiteral("Settings")));
        QVERIFY(test::moreWindowsThan(before));
    }

    test::HeadlessCompositor m_compositor;
    QString m_socket;
};

QTEST_GUILESS_MAIN(TestPortalShortcutE2E)
#include "TestPortalShortcutE2E.moc"
