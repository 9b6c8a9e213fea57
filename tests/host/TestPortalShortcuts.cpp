#include "host/GlobalShortcutCommands.h"
#include "host/HostBridge.h"
#include "host/platform/Accelerator.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/linux/PortalGlobalShortcuts.h"
#include "tests/support/HeadlessCompositor.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

const QString kRegister = QStringLiteral("plugin:global-shortcut|register");
const QString kUnregister = QStringLiteral("plugin:global-shortcut|unregister");
const QString kIsRegistered = QStringLiteral("plugin:global-shortcut|is_registered");
const QString kDescribe = QStringLiteral("plugin:global-shortcut|describe");
const QString appId = QStringLiteral("com.karvelin.dorvik.desktop");

// The stand-in portal (portal_standin.py) on the test's session bus; python3 from /usr/bin, as the one
// on PATH may lack the gi module.
class StandinPortal {
public:
    explicit StandinPortal(const QStringList& options = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
            QStringList { test::sourceDir() + QStringLiteral("/tests/host/portal_standin.py") } + options);
    }
    ~StandinPortal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }

    // Waits for its "ready" line, that is until it owns the portal's name.
    [[nodiscard]] bool waitUntilReady()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && clock.elapsed() < 20'000)
            m_process.waitForReadyRead(200);
        return m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }

    // A call on its steering interface; the error text, empty when it succeeded.
    QString steer(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/dorvik/PortalStandin"), QStringLiteral("org.dorvik.PortalStandin"), method);
        call.setArguments(args);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
        m_lastReply = reply;
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    void setMode(const QString& mode, const QString& argument = {})
    {
        QCOMPARE(steer("SetMode", { mode, argument }), QString());
    }

    QJsonObject state()
    {
        if (!steer(QStringLiteral("State")).isEmpty())
            return {};
        return QJsonDocument::fromJson(m_lastReply.arguments().value(0).toString().toUtf8()).object();
    }

    QJsonArray binds() { return state()[QStringLiteral("binds")].toArray(); }
    QStringList sessions(const char* which)
    {
        QStringList out;
        for (const QJsonValue& v : state()[QLatin1StringView(which)].toArray())
            out << v.toString();
        return out;
    }

private:
    QProcess m_process;
    QDBusMessage m_lastReply;
};

QJsonObject bindOf(const QString& id, const QString& trigger)
{
    return { { "id", id }, { "description", "Start or stop the timer" }, { "preferred_trigger", trigger } };
}

// A bind as the stand-in recorded it, without its session.
QJsonObject withoutSession(QJsonObject bind)
{
    bind.remove(QStringLiteral("session"));
    return bind;
}

} // namespace

// The global shortcut of a Wayland session through the desktop portal's GlobalShortcuts interface,
// against a stand-in portal on the test's private session bus, driven through the host commands: the
// request/response exchange, the binding with the combination written as an XDG trigger, activations
// as key events, the trigger the desktop reports, and every way the portal can fail.
class TestPortalShortcuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        diag::setSink([this](const QString& line) { m_lines << line; });
        m_messages.clear();
    }

    void cleanup()
    {
        m_channel = {};
        m_bridge.reset();
        m_backend.reset();
        diag::setSink({});
    }

    void xdgTrigger_data()
    {
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<QString>("expected"); // the trigger, or the refusal

        QTest::newRow("default") << "CmdOrCtrl+Shift+Space"
                                 << "CTRL+SHIFT+space";
        QTest::newRow("modifiers in any order, every word") << "Shift+Super+alt+Control+K"
                                                            << "CTRL+ALT+SHIFT+LOGO+k";
        QTest::newRow("Cmd and Meta") << "Cmd+Meta+A"
                                      << "LOGO+a";
        QTest::newRow("digit") << "Alt+7"
                               << "ALT+7";
        QTest::newRow("F1") << "Ctrl+F1"
                            << "CTRL+F1";
        QTest::newRow("F24") << "Ctrl+Shift+F24"
                             << "CTRL+SHIFT+F24";
        const QList<std::pair<const char*, const char*>> named { { "Space", "space" }, { "Enter", "Return" },
            { "Tab", "Tab" }, { "Backspace", "BackSpace" }, { "Delete", "Delete" }, { "Escape", "Escape" },
            { "Up", "Up" }, { "Down", "Down" }, { "Left", "Left" }, { "Right", "Right" }, { "Home", "Home" },
            { "End", "End" }, { "PageUp", "Page_Up" }, { "PageDown", "Page_Down" } };
        for (const auto& [key, keysym] : named) {
            QTest::addRow("%s", key) << QStringLiteral("Ctrl+Alt+") + QLatin1StringView(key)
                                     << QStringLiteral("CTRL+ALT+") + QLatin1StringView(keysym);
        }
        QTest::newRow("lower-case key word") << "ctrl+pagedown"
                                             << "CTRL+Page_Down";
        QTest::newRow("no key") << "Ctrl+Shift"
                                << R"(Invalid accelerator "Ctrl+Shift": no key)";
        QTest::newRow("punctuation") << "Ctrl+,"
                                     << R"(Invalid accelerator "Ctrl+,": unknown key or modifier ",")";
        QTest::newRow("F25") << "Ctrl+F25"
                             << R"(Invalid accelerator "Ctrl+F25": unknown key or modifier "F25")";
        QTest::newRow("two keys") << "Ctrl+A+B"
                                  << R"(Invalid accelerator "Ctrl+A+B": more than one key ("A" and "B"))";
        QTest::newRow("empty") << ""
                               << R"(Invalid accelerator "": it is empty)";
    }

    void xdgTrigger()
    {
        QFETCH(QString, accelerator);
        QFETCH(QString, expected);
        const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
        const std::string got = parsed.accelerator ? parsed.accelerator->xdgTrigger() : parsed.error;
        QCOMPARE(QString::fromStdString(got), expected);
    }

    // A Wayland session gets the portal, also with XWayland's display at hand; X11 keeps its grabs.
    void factoryChoosesThePortalInWaylandSessions()
    {
        const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
        const auto restore = qScopeGuard([&] {
            qunsetenv("WAYLAND_DISPLAY");
            qputenv("XDG_SESSION_TYPE", sessionType);
        });
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        QVERIFY(dynamic_cast<PortalGlobalShortcuts*>(createGlobalShortcutBackend().get()));
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "wayland");
        QVERIFY(dynamic_cast<PortalGlobalShortcuts*>(createGlobalShortcutBackend().get()));
        qputenv("XDG_SESSION_TYPE", "x11");
        QVERIFY(!dynamic_cast<PortalGlobalShortcuts*>(createGlobalShortcutBackend().get()));
    }

    // Bound with the combination as its preferred trigger; each activation is one press, a deactivation
    // its release; the trigger the desktop reports, and its later changes, are what describe answers;
    // unregistering closes the session.
    void bindActivateAndClose()
    {
        StandinPortal portal({ QStringLiteral("--registry") });
        QVERIFY(portal.waitUntilReady());
        start();

        QVERIFY(registerShortcut(QStringLiteral("CmdOrCtrl+Shift+Space")).ok);
        QCOMPARE(portal.binds().size(), 1);
        QCOMPARE(withoutSession(portal.binds()[0].toObject()), bindOf("Ctrl+Shift+Space", "CTRL+SHIFT+space"));
        const QStringList open = portal.sessions("open");
        QCOMPARE(open.size(), 1);
        QCOMPARE(portal.binds()[0].toObject()["session"].toString(), open[0]);
        QCOMPARE(m_backend->sessionOf(QStringLiteral("Ctrl+Shift+Space")), open[0]);
        // The application id went first, before any call of the shortcuts interface.
        const QJsonObject state = portal.state();
        QCOMPARE(state["app_ids"].toObject().size(), 1);
        QCOMPARE(state["app_ids"].toObject().begin()->toString(), appId);
        QCOMPARE(state["calls"].toArray().first().toString(), QStringLiteral("Register"));
        QCOMPARE(m_lines,
            QStringList({ "[global-shortcut] Wayland session: shortcuts through the desktop portal (GlobalShortcuts "
                          "version 1)",
                R"([global-shortcut] "CmdOrCtrl+Shift+Space" bound by the desktop to CTRL+SHIFT+space)" }));
        QCOMPARE(describe(QStringLiteral("Ctrl+Shift+Space")),
            (QJsonObject { { "registered", true }, { "trigger", "CTRL+SHIFT+space" }, { "setByDesktop", true },
                { "unavailable", QJsonValue() } }));

        // A deactivation without an activation before it is nothing.
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Shift+Space") }), QString());
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Shift+Space") }), QString());
        QTRY_COMPARE(m_messages.size(), 1);
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Ctrl+Shift+Space") }), QString());
        QCOMPARE(portal.steer(QStringLiteral("Deactivate"), { QStringLiteral("Ctrl+Shift+Space") }), QString());
        QTRY_COMPARE(m_messages.size(), 3);
        QStringList states;
        for (const QJsonObject& m : std::as_const(m_messages)) {
            states << m["state"].toString();
            QCOMPARE(m["shortcut"].toString(), QStringLiteral("CmdOrCtrl+Shift+Space"));
        }
        QCOMPARE(states, QStringList({ "Pressed", "Pressed", "Released" }));

        QCOMPARE(portal.steer(
                     QStringLiteral("ChangeTrigger"), { QStringLiteral("Ctrl+Shift+Space"), QStringLiteral("Meta+T") }),
            QString());
        QTRY_COMPARE(describe(QStringLiteral("Ctrl+Shift+Space"))["trigger"].toString(), QStringLiteral("Meta+T"));

        QVERIFY(test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Ctrl+Shift+Space" } } }).ok);
        QTRY_COMPARE(portal.sessions("closed"), open);
        QVERIFY(portal.sessions("open").isEmpty());
        QCOMPARE(describe(QStringLiteral("Ctrl+Shift+Space"))["registered"], QJsonValue(false));
    }

    // A changed combination: the old session is closed, the new one bound with its own trigger.
    void changedCombinationOpensANewSession()
    {
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        start();
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Alt+K")).ok);
        const QStringList first = portal.sessions("open");
        QVERIFY(test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } } }).ok);
        QVERIFY(registerShortcut(QStringLiteral("Alt+F9")).ok);
        QTRY_COMPARE(portal.sessions("closed"), first);
        QCOMPARE(portal.binds().size(), 2);
        QCOMPARE(withoutSession(portal.binds()[1].toObject()), bindOf("Alt+F9", "ALT+F9"));
        QCOMPARE(portal.sessions("open").size(), 1);
        QVERIFY(portal.sessions("open")[0] != first[0]);
        // Without the registry, no application id is registered: the portal finds it itself.
        QVERIFY(portal.state()["app_ids"].toObject().isEmpty());
        // The old session's activations are no longer ours, the new one's are.
        QCOMPARE(portal.steer(QStringLiteral("Activate"), { QStringLiteral("Alt+F9") }), QString());
        QTRY_COMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0]["shortcut"].toString(), QStringLiteral("Alt+F9"));
    }

    // The desktop's own choice: another trigger, or none yet.
    void desktopAssignsTheTrigger_data()
    {
        QTest::addColumn<QString>("assigned");
        QTest::addColumn<QJsonValue>("trigger");
        QTest::newRow("another trigger") << "Meta+Shift+T" << QJsonValue("Meta+Shift+T");
        QTest::newRow("none yet") << "" << QJsonValue();
        // As Plasma does when it leaves the keys to its settings.
        QTest::newRow("not in the answer") << "unbound" << QJsonValue();
    }

    void desktopAssignsTheTrigger()
    {
        QFETCH(QString, assigned);
        QFETCH(QJsonValue, trigger);
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        if (assigned == QLatin1StringView("unbound"))
            portal.setMode(assigned);
        else
            portal.setMode(QStringLiteral("assign"), assigned);
        start();
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+Space")).ok);
        QCOMPARE(describe(QStringLiteral("Ctrl+Shift+Space"))["trigger"], trigger);
    }

    // Refused, never answered: the call is rejected with its text,
    // nothing stays registered, and every session opened for it is closed again.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("requestClosed");
        QTest::newRow("refused") << "refuse"
                                 << R"(The desktop refused the global shortcut "Ctrl+Alt+K")" << false;
        QTest::newRow("no answer to the binding")
            << "silent"
            << R"(The desktop did not answer the request for the global shortcut "Ctrl+Alt+K")" << true;
        QTest::newRow("no answer to the session")
            << "silent-session"
            << R"(The desktop did not answer the request for the global shortcut "Ctrl+Alt+K")" << true;
    }

    void failuresLeaveNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(bool, requestClosed);
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        portal.setMode(mode);
        start();
        const BridgeAnswer answer = registerShortcut(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, text);
        QCOMPARE(test::callSync(*m_bridge, kIsRegistered, { { "shortcut", "Ctrl+Alt+K" } }).value, QJsonValue(false));
        QVERIFY(!m_backend->isRegistered(QStringLiteral("Ctrl+Alt+K")));
        QTRY_VERIFY(portal.sessions("open").isEmpty());
        QCOMPARE(!portal.state()["requests_closed"].toArray().isEmpty(), requestClosed);

        // The portal is asked again next time, and this time it answers.
        portal.setMode(QStringLiteral("grant"));
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Alt+K")).ok);
        QCOMPARE(portal.sessions("open").size(), 1);
    }

    // Given back while the desktop's dialog is still up: the dialog's request and the session are
    // closed, and the registration ends rejected instead of waiting for the user.
    void givenBackWhileTheDesktopAsks()
    {
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        portal.setMode(QStringLiteral("silent"));
        start(60s);
        std::optional<BridgeAnswer> answer;
        m_bridge->invoke(kRegister,
            { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } }, { "handler", static_cast<qint64>(m_channel.id) } },
            [&](const BridgeAnswer& a) { answer = a; });
        QTRY_COMPARE(portal.binds().size(), 1);
        QVERIFY(test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } } }).ok);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->ok);
        QCOMPARE(answer->error,
            QStringLiteral(R"(Global shortcut "Ctrl+Alt+K" was given back before the desktop answered)"));
        QTRY_COMPARE(portal.state()["requests_closed"].toArray().size(), 1);
        QTRY_COMPARE(portal.sessions("closed").size(), 1);
        QVERIFY(portal.sessions("open").isEmpty());
    }

    // The program closing while the desktop asks: the call still gets its answer.
    void closingWhileTheDesktopAsks()
    {
        StandinPortal portal;
        QVERIFY(portal.waitUntilReady());
        portal.setMode(QStringLiteral("silent"));
        start(60s);
        std::optional<BridgeAnswer> answer;
        m_bridge->invoke(kRegister,
            { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } }, { "handler", static_cast<qint64>(m_channel.id) } },
            [&](const BridgeAnswer& a) { answer = a; });
        QTRY_COMPARE(portal.binds().size(), 1);
        m_backend.reset();
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->error,
            QStringLiteral(R"(Global shortcut "Ctrl+Alt+K" was not registered: the program is closing)"));
        // The portal closes the sessions of a peer that left the bus.
        m_bridge.reset();
    }

    // A portal without the interface (GNOME before 48, a bare compositor's): refused with the Wayland
    // text, said once, and describe tells why.
    void portalWithoutTheInterface()
    {
        StandinPortal portal({ QStringLiteral("--no-shortcuts") });
        QVERIFY(portal.waitUntilReady());
        start();
        const QString text = QStringLiteral("Global shortcuts are unavailable in this Wayland session");
        QCOMPARE(registerShortcut(QStringLiteral("Ctrl+Alt+K")).error, text);
        QCOMPARE(registerShortcut(QStringLiteral("Alt+F2")).error, text);
        QCOMPARE(m_lines,
            QStringList { "[global-shortcut] unavailable: the desktop portal offers no GlobalShortcuts interface" });
        QCOMPARE(describe(QStringLiteral("Alt+F2")),
            (QJsonObject { { "registered", false }, { "trigger", QJsonValue() }, { "setByDesktop", true },
                { "unavailable", text } }));
    }

    // The real xdg-desktop-portal with its KDE backend under a headless KWin, where all three are
    // installed: the session is created and the binding answered with the keys asked for. (Pressing
    // them needs Plasma's input path and is not driven here.)
    void realPortalUnderKWin()
    {
        const QString portal = QStringLiteral("/usr/libexec/xdg-desktop-portal");
        const QString kde = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
        if (!QFileInfo::exists(portal) || !QFileInfo::exists(kde))
            QSKIP("xdg-desktop-portal or xdg-desktop-portal-kde is not installed");
        test::HeadlessCompositor kwin;
        const QString whyNot = kwin.start(QStringLiteral("kwin"));
        if (!whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), kwin.socketPath());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        QProcess backend;
        QProcess frontend;
        const auto stop = qScopeGuard([&] {
            for (QProcess* p : { &frontend, &backend }) {
                p->terminate();
                if (!p->waitForFinished(10'000))
                    p->kill();
                p->waitForFinished(5'000);
            }
        });
        for (QProcess* p : { &backend, &frontend }) {
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::ForwardedChannels);
        }
        // Started here, not by the bus, so that they see this session's compositor and desktop name.
        backend.start(kde, {});
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.freedesktop.impl.portal.desktop.kde")),
            30'000);
        frontend.start(portal, {});
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.freedesktop.portal.Desktop")),
            30'000);

        m_backend = std::make_unique<PortalGlobalShortcuts>(appId, PortalGlobalShortcuts::Bounds { 30s, 30s });
        m_bridge = std::make_unique<HostBridge>();
        m_bridge->setPermissions(mainWindowPermissions());
        registerGlobalShortcutCommands(*m_bridge, *m_backend);
        m_channel = m_bridge->openChannel([this](const QJsonValue& v) { m_messages << v.toObject(); });
        std::optional<BridgeAnswer> answer;
        m_bridge->invoke(kRegister,
            { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } }, { "handler", static_cast<qint64>(m_channel.id) } },
            [&](const BridgeAnswer& a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60'000);
        QVERIFY2(answer->ok, qPrintable(answer->error));
        QVERIFY(!m_backend->sessionOf(QStringLiteral("Ctrl+Alt+K")).isEmpty());
        QCOMPARE(describe(QStringLiteral("Ctrl+Alt+K"))["trigger"].toString(), QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Ctrl+Alt+K" } } }).ok);
        QVERIFY(!m_backend->isRegistered(QStringLiteral("Ctrl+Alt+K")));
    }

private:
    void start(std::chrono::milliseconds bind = 3s)
    {
        m_backend = std::make_unique<PortalGlobalShortcuts>(appId, PortalGlobalShortcuts::Bounds { 3s, bind });
        m_bridge = std::make_unique<HostBridge>();
        m_bridge->setPermissions(mainWindowPermissions());
        registerGlobalShortcutCommands(*m_bridge, *m_backend);
        m_channel = m_bridge->openChannel([this](const QJsonValue& v) { m_messages << v.toObject(); });
    }

    BridgeAnswer registerShortcut(const QString& text)
    {
        return test::callSync(*m_bridge, kRegister,
            { { "shortcuts", QJsonArray { text } }, { "handler", static_cast<qint64>(m_channel.id) } });
    }

    QJsonObject describe(const QString& text)
    {
        return test::callSync(*m_bridge, kDescribe, { { "shortcut", text } }).value.toObject();
    }

    std::unique_ptr<PortalGlobalShortcuts> m_backend;
    std::unique_ptr<HostBridge> m_bridge;
    Bridge::Channel m_channel;
    QList<QJsonObject> m_messages;
    QStringList m_lines;
};

QTEST_GUILESS_MAIN(TestPortalShortcuts)
#include "TestPortalShortcuts.moc"
