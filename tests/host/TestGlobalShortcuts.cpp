/*
 * Drives the global-shortcut commands through a HostBridge against the X11 backend on the test
 * session's real X server. xdotool and setxkbmap press keys and change the keyboard mapping, while
 * XPeer acts as another X client with its own focused window and grabs. init builds a fresh
 * backend and bridge, registers the commands over that backend and opens a channel whose messages
 * land in m_messages; registerShortcut passes that channel's id as the handler. Accelerator
 * parsing and the command layer's bookkeeping over FakeGlobalShortcuts are tested separately.
 * cleanup tears everything down and releases keys and locks, so a failing test cannot disturb the
 * next.
 */
#include "host/GlobalShortcutCommands.h"
#include "host/HostBridge.h"
#include "host/platform/Accelerator.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/fake/FakeGlobalShortcuts.h"
#include "host/platform/linux/X11GlobalShortcuts.h"
#include "tests/host/XPeer.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace dorvik;
using test::XPeer;

namespace {

// Command names as the bridge dispatches them; the argument error texts quote them back.
const QString kRegister = QStringLiteral("plugin:global-shortcut|register");
const QString kUnregister = QStringLiteral("plugin:global-shortcut|unregister");
const QString kIsRegistered = QStringLiteral("plugin:global-shortcut|is_registered");

// Runs an X client (xdotool, setxkbmap) against the test session's X server and waits for it to finish.
void run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // A QVERIFY here returns only from run. The failure is recorded, and the calling test carries
    // on with its next line.
    QVERIFY2(process.waitForFinished(10000), qPrintable(program + QStringLiteral(" did not finish")));
    // A crash or nonzero exit fails with the tool's standard error as the message.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

// The XKB layout the server has now ("us"), from setxkbmap -query.
QString currentLayout()
{
    QProcess process;
    process.start(QStringLiteral("setxkbmap"), { QStringLiteral("-query") });
    // Returns empty on timeout or when no layout line appears, which grabFollowsTheKeyboardMapping
    // treats as a failure.
    if (!process.waitForFinished(10000))
        return {};
    for (const QString& line : QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // mid(7) skips the seven characters of "layout:". For example, "layout:     us" gives "us"
        // after trimming.
        if (line.startsWith(QLatin1StringView("layout:")))
            return line.mid(7).trimmed();
    }
    return {};
}

QJsonObject message(const QString& shortcut, qint64 id, const char* state)
{
    // The expected shape of every channel message: the shortcut text, the registration id and
    // "Pressed" or "Released".
    return { { "shortcut", shortcut }, { "id", id }, { "state", QLatin1StringView(state) } };
}

} // namespace

// Global shortcuts on the test session's real X server, pressed with xdotool while an ordinary window
// of another client has the focus, and the commands that drive them.
class TestGlobalShortcuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new backend per test, so no grab or registration carries over from the previous one.
        m_backend = std::make_unique<X11GlobalShortcuts>();
        m_bridge = std::make_unique<HostBridge>();
        registerGlobalShortcutCommands(*m_bridge, *m_backend);
        m_messages.clear();
        // Every value the channel delivers is stored as an object. registerShortcut routes
        // registrations here by this channel's id.
        m_channel = m_bridge->openChannel([this](const QJsonValue& v) { m_messages << v.toObject(); });
    }

    void cleanup()
    {
        // Torn down in the reverse of init's order: the channel first, then the bridge whose
        // commands were registered over the backend, then the backend.
        m_channel = {};
        m_bridge.reset();
        m_backend.reset();
        // A failed test must not leave keys down or locks on for the next one.
        xdotool({ "keyup", "ctrl", "shift", "k", "y", "z" });
        XPeer peer;
        // XPeer asks the server for each lock's state, and a lock left on is turned off by
        // pressing its key once.
        for (const char* lock : { "Num_Lock", "Caps_Lock" }) {
            if (peer.isLocked(QLatin1StringView(lock)))
                xdotool({ "key", QLatin1StringView(lock) });
        }
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the canonical combination, or the refusal

        // The expected column holds canonical() on success and the error text on refusal.
        // Canonical names put Ctrl, Alt and Shift in that order before the key, whatever spelling
        // or order the input uses.
        QTest::newRow("default") << "CmdOrCtrl+Shift+Space"
                                 << "Ctrl+Shift+Space";
        QTest::newRow("long words, any case, F24") << "commandorcontrol+ALT+f24"
                                                   << "Ctrl+Alt+F24";
        QTest::newRow("lowercase letter") << "Ctrl+Shift+k"
                                          << "Ctrl+Shift+K";
        // All four super words collapse into a single Super.
        QTest::newRow("super words") << "Cmd+Meta+Super+Command+PageDown"
                                     << "Super+PageDown";
        QTest::newRow("modifier order is free") << "Shift+Control+Alt+Enter"
                                                << "Ctrl+Alt+Shift+Enter";
        QTest::newRow("digit") << "Alt+0"
                               << "Alt+0";
        QTest::newRow("key alone") << "F13"
                                   << "F13";
        QTest::newRow("empty") << ""
                               << R"(Invalid accelerator "": it is empty)";
        QTest::newRow("no key") << "Ctrl+Shift"
                                << R"(Invalid accelerator "Ctrl+Shift": no key)";
        QTest::newRow("two keys") << "Shift+K+L"
                                  << R"(Invalid accelerator "Shift+K+L": more than one key ("K" and "L"))";
        QTest::newRow("empty part") << "Ctrl++"
                                    << R"(Invalid accelerator "Ctrl++": empty part)";
        QTest::newRow("unknown word") << "Ctrl+Hyper+K"
                                      << R"(Invalid accelerator "Ctrl+Hyper+K": unknown key or modifier "Hyper")";
        QTest::newRow("F25") << "Ctrl+F25"
                             << R"(Invalid accelerator "Ctrl+F25": unknown key or modifier "F25")";
        // Parts are split at '+' without trimming, so "Ctrl " with its trailing space is the first
        // unknown word reported.
        QTest::newRow("spaces") << "Ctrl + K"
                                << R"(Invalid accelerator "Ctrl + K": unknown key or modifier "Ctrl ")";
        QTest::newRow("accented letter") << "Ctrl+é"
                                         << R"(Invalid accelerator "Ctrl+é": unknown key or modifier "é")";
        // Modifiers must all come before the key.
        QTest::newRow("modifier after the key") << "K+Ctrl"
                                                << R"(Invalid accelerator "K+Ctrl": modifier "Ctrl" after the key)";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const AcceleratorParse parsed = parseAccelerator(text.toStdString());
        // One string holds either outcome, so a single expected column covers successes and
        // refusals.
        const std::string got = parsed.accelerator ? parsed.accelerator->canonical() : parsed.error;
        QCOMPARE(QString::fromStdString(got), expected);
    }

    void pressReachesOnlyTheShortcut_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("no lock") << QString();
        QTest::newRow("Num Lock on") << "Num_Lock";
        QTest::newRow("Caps Lock on") << "Caps_Lock";
    }

    void pressReachesOnlyTheShortcut()
    {
        QFETCH(QString, lock);
        // The peer's ordinary window must hold the focus before the press, so the test shows that
        // the grab wins over a focused window.
        XPeer peer;
        peer.openWindow();
        QTRY_VERIFY(peer.focused());
        // With a lock on, the server's modifier state includes the lock bit, and the grab must
        // still match.
        if (!lock.isEmpty()) {
            xdotool({ "key", lock });
            QVERIFY(peer.isLocked(lock));
        }
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+K")).ok);

        xdotool({ "key", "ctrl+shift+k" });
        // Exactly one press and one release, both carrying the same registration id.
        QTRY_COMPARE(m_messages.size(), 2);
        const qint64 id = m_messages[0]["id"].toInteger();
        QVERIFY(id >= 1);
        QCOMPARE(m_messages,
            (QList<QJsonObject> { message("Ctrl+Shift+K", id, "Pressed"), message("Ctrl+Shift+K", id, "Released") }));
        // The grab took the key, so the focused window saw no press of k.
        QCOMPARE(peer.keyPresses(QStringLiteral("k")), 0);
    }

    void heldKeyIsOnePress()
    {
        QVERIFY(registerShortcut(QStringLiteral("CmdOrCtrl+Shift+K")).ok);
        // Held past the auto-repeat delay, released in another order than pressed.
        xdotool({ "keydown", "ctrl+shift+k", "sleep", "0.8", "keyup", "ctrl", "shift", "k" });
        QTRY_COMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[0]["state"].toString(), QStringLiteral("Pressed"));
        QCOMPARE(m_messages[1]["state"].toString(), QStringLiteral("Released"));
        // The message names the shortcut as it was registered, not in canonical form.
        QCOMPARE(m_messages[1]["shortcut"].toString(), QStringLiteral("CmdOrCtrl+Shift+K"));
    }

    void combinationOfAnotherClientIsRefusedWithoutLeftovers()
    {
        XPeer other;
        // The other client grabs first; 0 means the server granted the grab.
        QCOMPARE(other.grab(QStringLiteral("k"), XPeer::controlMask | XPeer::shiftMask), 0);

        const BridgeAnswer answer = registerShortcut(QStringLiteral("Ctrl+Shift+K"));
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error,
            QStringLiteral(R"(Couldn't register global shortcut "Ctrl+Shift+K": another application has already )"
                           "taken this key combination"));
        // A refused registration leaves nothing behind in the command layer either.
        QCOMPARE(test::callSync(*m_bridge, kIsRegistered, { { "shortcut", "Ctrl+Shift+K" } }).value, QJsonValue(false));

        // The lock variants granted before the refusal were given back: a third client gets each of them.
        XPeer third;
        // modifierOf gives the modifier bit that Num Lock is mapped to on this server. Zero would
        // leave the Num Lock rows testing nothing.
        const unsigned numLock = third.modifierOf(QStringLiteral("Num_Lock"));
        QVERIFY(numLock != 0);
        // Caps Lock, Num Lock and both together. Each variant is grabbed and at once given back,
        // so the next pass starts from a free key.
        for (unsigned locks : { XPeer::lockMask, numLock, XPeer::lockMask | numLock }) {
            const unsigned modifiers = XPeer::controlMask | XPeer::shiftMask | locks;
            QCOMPARE(third.grab(QStringLiteral("k"), modifiers), 0);
            third.ungrab(QStringLiteral("k"), modifiers);
        }
        // And the other client's grab still works.
        QCOMPARE(third.grab(QStringLiteral("k"), XPeer::controlMask | XPeer::shiftMask), XPeer::badAccess);
    }

    void unregisterGivesTheKeyBack()
    {
        XPeer peer;
        peer.openWindow();
        QTRY_VERIFY(peer.focused());
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+K")).ok);
        // is_registered matches the combination regardless of spelling and case.
        QCOMPARE(
            test::callSync(*m_bridge, kIsRegistered, { { "shortcut", "control+shift+k" } }).value, QJsonValue(true));

        // Another spelling of the same combination is the same shortcut.
        BridgeAnswer answer = registerShortcut(QStringLiteral("Control+Shift+K"));
        // The refusal names the second spelling as it was given.
        QCOMPARE(answer.error, QStringLiteral(R"(Global shortcut "Control+Shift+K" is already registered)"));
        // unregister takes a list, and a third spelling still finds the registration.
        answer = test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Shift+Ctrl+K" } } });
        QVERIFY(answer.ok);
        QVERIFY(answer.value.isNull());
        QCOMPARE(test::callSync(*m_bridge, kIsRegistered, { { "shortcut", "Ctrl+Shift+K" } }).value, QJsonValue(false));

        xdotool({ "key", "ctrl+shift+k" });
        // After unregistering, the key reaches the focused window again and produces no message.
        QTRY_COMPARE(peer.keyPresses(QStringLiteral("k")), 1);
        QVERIFY(m_messages.isEmpty());

        // Nothing registered: still null.
        answer = test::callSync(*m_bridge, kUnregister, { { "shortcuts", QJsonArray { "Ctrl+Shift+K" } } });
        // Unregistering something that is not registered is not an error.
        QVERIFY(answer.ok);
        QVERIFY(answer.value.isNull());
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("text");

        QTest::newRow("no shortcuts") << kRegister << QJsonObject { { "handler", 1 } }
                                      << "command plugin:global-shortcut|register missing required key shortcuts";
        QTest::newRow("shortcuts not a list")
            << kRegister << QJsonObject { { "shortcuts", "Ctrl+K" }, { "handler", 1 } }
            << "invalid args `shortcuts` for command `plugin:global-shortcut|register`: invalid type: string "
               "\"Ctrl+K\", expected a sequence";
        QTest::newRow("element not a string")
            << kRegister << QJsonObject { { "shortcuts", QJsonArray { 5 } }, { "handler", 1 } }
            << "invalid args `shortcuts` for command `plugin:global-shortcut|register`: invalid type: integer `5`, "
               "expected a string";
        QTest::newRow("no handler") << kRegister << QJsonObject { { "shortcuts", QJsonArray { "Ctrl+K" } } }
                                    << "command plugin:global-shortcut|register missing required key handler";
        QTest::newRow("handler not a number")
            << kRegister << QJsonObject { { "shortcuts", QJsonArray { "Ctrl+K" } }, { "handler", "1" } }
            << "invalid args `handler` for command `plugin:global-shortcut|register`: invalid type: string \"1\", "
               "expected u64";
        // A parse failure answers with the accelerator's own error text, not an argument error.
        QTest::newRow("unparsable") << kRegister
                                    << QJsonObject { { "shortcuts", QJsonArray { "Ctrl+Shift" } }, { "handler", 1 } }
                                    << R"(Invalid accelerator "Ctrl+Shift": no key)";
        QTest::newRow("unregister without shortcuts")
            << kUnregister << QJsonObject {}
            << "command plugin:global-shortcut|unregister missing required key shortcuts";
        // A key named shortcuts, plural, does not satisfy is_registered, which needs shortcut.
        QTest::newRow("is_registered without shortcut")
            << kIsRegistered << QJsonObject { { "shortcuts", QJsonArray { "Ctrl+K" } } }
            << "command plugin:global-shortcut|is_registered missing required key shortcut";
        QTest::newRow("is_registered with a list")
            << kIsRegistered << QJsonObject { { "shortcut", QJsonArray { "Ctrl+K" } } }
            << "invalid args `shortcut` for command `plugin:global-shortcut|is_registered`: invalid type: sequence, "
               "expected a string";
    }

    void argumentErrors()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(QString, text);
        const BridgeAnswer answer = test::callSync(*m_bridge, command, args);
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, text);
    }

    // The command layer's own bookkeeping, over the fake backend.
    void registrationsAreAllOrNothingAndKeepTheirChannels()
    {
        // The fake starts unavailable, so the first register answers with its unavailability text.
        FakeGlobalShortcuts fake;
        HostBridge bridge;
        registerGlobalShortcutCommands(bridge, fake);
        QCOMPARE(
            test::callSync(bridge, kRegister, { { "shortcuts", QJsonArray { "Alt+F2" } }, { "handler", 1 } }).error,
            FakeGlobalShortcuts::unavailableText());

        fake.setAvailable(true);
        // Alt+F2 is made to fail. The two-shortcut batch fails with that text, and Ctrl+K is kept
        // neither by the fake nor by the command layer.
        fake.failWith(QStringLiteral("Alt+F2"), QStringLiteral("taken"));
        BridgeAnswer answer = test::callSync(
            bridge, kRegister, { { "shortcuts", QJsonArray { "Ctrl+K", "Alt+F2" } }, { "handler", 1 } });
        QCOMPARE(answer.error, QStringLiteral("taken"));
        QVERIFY(!fake.isRegistered(QStringLiteral("Ctrl+K")));
        QCOMPARE(test::callSync(bridge, kIsRegistered, { { "shortcut", "Ctrl+K" } }).value, QJsonValue(false));

        QList<QJsonObject> first, second;
        const Bridge::Channel a = bridge.openChannel([&](const QJsonValue& v) { first << v.toObject(); });
        const Bridge::Channel b = bridge.openChannel([&](const QJsonValue& v) { second << v.toObject(); });
        // Channel ids go into the handler argument as integers.
        const auto channelId = [](const Bridge::Channel& c) { return static_cast<qint64>(c.id); };
        QVERIFY(
            test::callSync(bridge, kRegister, { { "shortcuts", QJsonArray { "Ctrl+K" } }, { "handler", channelId(a) } })
                .ok);
        QVERIFY(
            test::callSync(bridge, kRegister, { { "shortcuts", QJsonArray { "Alt+F3" } }, { "handler", channelId(b) } })
                .ok);
        // The fake matches presses by combination, so "control+k" reaches the Ctrl+K registration.
        // The counts are checked right after these calls, so delivery happens inside press and
        // release.
        fake.press(QStringLiteral("control+k"));
        fake.release(QStringLiteral("Ctrl+K"));
        fake.press(QStringLiteral("Alt+F3"));
        QCOMPARE(first.size(), 2);
        QCOMPARE(second.size(), 1);
        const qint64 idA = first[0]["id"].toInteger();
        QCOMPARE(first, (QList<QJsonObject> { message("Ctrl+K", idA, "Pressed"), message("Ctrl+K", idA, "Released") }));
        QCOMPARE(second[0]["shortcut"].toString(), QStringLiteral("Alt+F3"));
        // Each registration carries its own id.
        QVERIFY(second[0]["id"].toInteger() != idA);
    }

    // A backend that answers later (a desktop asking its user): the call waits for it, the combination
    // counts as registered only then, and one given back meanwhile is not kept.
    void registrationsThatAnswerLater()
    {
        FakeGlobalShortcuts fake;
        fake.setAvailable(true);
        // While held, the fake keeps register requests pending until answerHeld is called.
        fake.holdAnswers(true);
        HostBridge bridge;
        bridge.setPermissions(mainWindowPermissions());
        registerGlobalShortcutCommands(bridge, fake);
        // The callback writes into answer by reference. The optionals are locals of this test
        // function, so they live until the answers arrive.
        const auto registerAsync = [&](const char* text, std::optional<BridgeAnswer>& answer) {
            bridge.invoke(kRegister, { { "shortcuts", QJsonArray { QLatin1StringView(text) } }, { "handler", 1 } },
                [&answer](const BridgeAnswer& a) { answer = a; });
        };

        std::optional<BridgeAnswer> first;
        registerAsync("Ctrl+K", first);
        // A held count of 1 means the backend has received the request and not yet answered it.
        QTRY_COMPARE(fake.heldCount(), 1);
        // The register arguments carry no description, so this text is supplied on the way to the
        // backend.
        QCOMPARE(fake.lastDescription(), QStringLiteral("Start or stop the timer"));
        // While pending, the combination is not yet registered, but it is already claimed: another
        // spelling of it is refused as a duplicate.
        QCOMPARE(test::callSync(bridge, kIsRegistered, { { "shortcut", "Ctrl+K" } }).value, QJsonValue(false));
        QCOMPARE(
            test::callSync(bridge, kRegister, { { "shortcuts", QJsonArray { "control+k" } }, { "handler", 1 } }).error,
            QStringLiteral(R"(Global shortcut "control+k" is already registered)"));
        // answerHeld delivers the pending answer; QTRY then waits for the callback to run.
        QVERIFY(fake.answerHeld());
        QTRY_VERIFY(first.has_value());
        QVERIFY(first->ok);
        QCOMPARE(test::callSync(bridge, kIsRegistered, { { "shortcut", "Ctrl+K" } }).value, QJsonValue(true));

        // Given back while the backend is still answering.
        std::optional<BridgeAnswer> second;
        registerAsync("Alt+F2", second);
        QTRY_COMPARE(fake.heldCount(), 1);
        // unregister succeeds at once, even while the backend is still answering.
        QVERIFY(test::callSync(bridge, kUnregister, { { "shortcuts", QJsonArray { "Alt+F2" } } }).ok);
        QTRY_VERIFY(second.has_value());
        // The pending registration then ends with the given-back error, and neither the fake nor
        // the command layer keeps it.
        QCOMPARE(second->error, QStringLiteral(R"(Global shortcut "Alt+F2" was given back before it was registered)"));
        QVERIFY(!fake.isRegistered(QStringLiteral("Alt+F2")));
        QCOMPARE(test::callSync(bridge, kIsRegistered, { { "shortcut", "Alt+F2" } }).value, QJsonValue(false));
        // And it can be registered again at once.
        fake.holdAnswers(false);
        QVERIFY(test::callSync(bridge, kRegister, { { "shortcuts", QJsonArray { "Alt+F2" } }, { "handler", 1 } }).ok);
    }

    // The X11 backend refuses where an X11 grab cannot work: without any X display, and in a Wayland
    // session even with XWayland's display at hand (a grab there fires only while an X window has the
    // focus; the program takes the desktop portal there instead). The refusal is said once on standard
    // error and nothing is grabbed.
    void refusedWithoutAnX11Session_data()
    {
        QTest::addColumn<bool>("keepDisplay");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString wayland = QStringLiteral("Global shortcuts are unavailable in this Wayland session");
        const QString waylandLine = QStringLiteral("[global-shortcut] unavailable: Wayland session (an X11 key grab "
                                                   "would work only while an X window has the focus)");
        QTest::newRow("XWayland: DISPLAY and WAYLAND_DISPLAY")
            << true << QByteArray("wayland-0") << QByteArray() << wayland << waylandLine;
        QTest::newRow("XWayland: DISPLAY and XDG_SESSION_TYPE=wayland")
            << true << QByteArray() << QByteArray("wayland") << wayland << waylandLine;
        QTest::newRow("Wayland without XWayland")
            << false << QByteArray("wayland-0") << QByteArray() << wayland << waylandLine;
        QTest::newRow("no display at all")
            << false << QByteArray() << QByteArray() << R"(Global shortcuts are unavailable: cannot open X display "")"
            << R"([global-shortcut] unavailable: cannot open X display "")";
    }

    void refusedWithoutAnX11Session()
    {
        QFETCH(bool, keepDisplay);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QString, text);
        QFETCH(QString, line);
        // The optional tells an unset XDG_SESSION_TYPE from a set one, so the guard can restore
        // either state exactly.
        const QByteArray display = qgetenv("DISPLAY");
        const std::optional<QByteArray> ownSessionType = qEnvironmentVariableIsSet("XDG_SESSION_TYPE")
            ? std::optional<QByteArray>(qgetenv("XDG_SESSION_TYPE"))
            : std::nullopt;
        std::unique_ptr<X11GlobalShortcuts> backend;
        QStringList lines;
        std::optional<QString> first, second;
        {
            // Runs when the block ends, even if a check inside returns early. It always unsets
            // WAYLAND_DISPLAY and restores the other two variables and the sink.
            const auto restore = qScopeGuard([&] {
                diag::setSink({});
                qunsetenv("WAYLAND_DISPLAY");
                qputenv("DISPLAY", display);
                if (ownSessionType)
                    qputenv("XDG_SESSION_TYPE", *ownSessionType);
                else
                    qunsetenv("XDG_SESSION_TYPE");
            });
            if (!keepDisplay)
                qunsetenv("DISPLAY");
            qputenv("WAYLAND_DISPLAY", waylandDisplay);
            // An empty column becomes x11, so in those rows the refusal rests only on
            // WAYLAND_DISPLAY or the missing DISPLAY.
            qputenv("XDG_SESSION_TYPE", sessionType.isEmpty() ? QByteArray("x11") : sessionType);
            diag::setSink([&](const QString& l) { lines << l; });
            // Created while the changed environment is in place, and kept after the block so its
            // state can be checked once the environment is restored.
            backend = std::make_unique<X11GlobalShortcuts>();
            // Two registrations get the same refusal, but only one line is logged.
            first = test::await(backend->registerShortcut(QStringLiteral("Ctrl+Shift+K"), {}));
            second = test::await(backend->registerShortcut(QStringLiteral("Alt+F2"), {}));
        }
        // An absent result compares as an empty string and fails the comparison.
        QCOMPARE(first.value_or(QString()), text);
        QCOMPARE(second.value_or(QString()), text);
        QCOMPARE(lines, QStringList { line });
        QVERIFY(!backend->isRegistered(QStringLiteral("Ctrl+Shift+K")));
        QCOMPARE(backend->unavailableReason(), text);

        // Nothing of the combination was taken on the X server all the same.
        XPeer other;
        // This peer opens the restored DISPLAY.
        QVERIFY(other.isOpen());
        // The peer's grab succeeds, so the backend took nothing; ungrab frees the combination
        // again.
        QCOMPARE(other.grab(QStringLiteral("k"), XPeer::controlMask | XPeer::shiftMask), 0);
        other.ungrab(QStringLiteral("k"), XPeer::controlMask | XPeer::shiftMask);
    }

    // A keyboard mapping change (a core remapping as xmodmap makes it, or another XKB layout) moves the
    // grab to the key that now produces the combination's key; the key that used to produce it types
    // into the focused window again.
    void grabFollowsTheKeyboardMapping_data()
    {
        QTest::addColumn<bool>("layout");
        QTest::newRow("core mapping: Y and Z exchanged") << false;
        QTest::newRow("XKB layout: us to de") << true;
    }

    void grabFollowsTheKeyboardMapping()
    {
        QFETCH(bool, layout);
        XPeer peer;
        peer.openWindow();
        QTRY_VERIFY(peer.focused());
        // The keycodes are taken before the mapping change, so the two keys can be told apart
        // afterwards.
        const unsigned zKey = peer.keycodeOf(QStringLiteral("z"));
        const unsigned yKey = peer.keycodeOf(QStringLiteral("y"));
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+Z")).ok);
        xdotool({ "key", "ctrl+shift+z" });
        // Confirms the grab works before the mapping changes.
        QTRY_COMPARE(m_messages.size(), 2);

        const QString ownLayout = currentLayout();
        QVERIFY(!ownLayout.isEmpty());
        const QList<unsigned long> ySyms = peer.keysyms(yKey);
        const QList<unsigned long> zSyms = peer.keysyms(zKey);
        // Restores the saved layout or keysyms when the test ends, whether it passes or fails.
        const auto restore = qScopeGuard([&] {
            if (layout) {
                run(QStringLiteral("setxkbmap"), { "-layout", ownLayout });
            } else {
                peer.setKeysyms(yKey, ySyms);
                peer.setKeysyms(zKey, zSyms);
            }
        });
        if (layout) {
            // The German layout exchanges Y and Z compared with us, matching the core-mapping row.
            run(QStringLiteral("setxkbmap"), { "-layout", "de" });
        } else {
            peer.setKeysyms(yKey, zSyms);
            peer.setKeysyms(zKey, ySyms);
        }
        // Waits until the server's mapping shows z on the former y key.
        QTRY_COMPARE(peer.keycodeOf(QStringLiteral("z")), yKey);

        // The grab moves once this program has read the change; until then the press reaches the window.
        m_messages.clear();
        // Earlier presses may reach the window before the backend regrabs, so the keys are pressed
        // again on each poll until a message arrives.
        QTRY_VERIFY(pressedUntilHeard(QStringLiteral("ctrl+shift+z")));
        // Waits for the matching release before anything else is counted.
        QTRY_COMPARE(m_messages.last()["state"].toString(), QStringLiteral("Released"));
        QCOMPARE(m_messages.first()["shortcut"].toString(), QStringLiteral("Ctrl+Shift+Z"));
        // The message count is kept to check that the next press adds nothing.
        const int heard = m_messages.size();

        // The old key now produces Y and is an ordinary key press for the focused window.
        const int before = peer.keyPresses(zKey);
        xdotool({ "key", "ctrl+shift+y" });
        QTRY_COMPARE(peer.keyPresses(zKey), before + 1);
        QCOMPARE(m_messages.size(), heard);
    }

    // A key that no longer produces the combination's key lets it go (said once); the combination stays
    // registered and is grabbed again when a later mapping brings its key back. Other combinations
    // with the same modifiers keep working throughout.
    void combinationWithoutAKeyWaitsForItsReturn()
    {
        XPeer peer;
        peer.openWindow();
        QTRY_VERIFY(peer.focused());
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+Z")).ok);
        QVERIFY(registerShortcut(QStringLiteral("Ctrl+Shift+K")).ok);
        const unsigned zKey = peer.keycodeOf(QStringLiteral("z"));
        const QList<unsigned long> zSyms = peer.keysyms(zKey);
        const auto restore = qScopeGuard([&] { peer.setKeysyms(zKey, zSyms); });
        QStringList lines;
        diag::setSink([&](const QString& l) { lines << l; });
        // Declared after lines and after the mapping guard, so it runs first at scope exit. The
        // sink is cleared before lines, which it writes into, is destroyed; cleanup does not clear
        // it.
        const auto restoreSink = qScopeGuard([] { diag::setSink({}); });

        // The z key is left with no keysym at all, so no key produces Z.
        peer.setKeysyms(zKey, {});
        QTRY_COMPARE(lines,
            QStringList { R"([global-shortcut] "Ctrl+Shift+Z" inactive after a keyboard mapping change: no key )"
                          "produces it now" });
        // Losing its key does not unregister the combination.
        QVERIFY(m_backend->isRegistered(QStringLiteral("Ctrl+Shift+Z")));
        // The key set free types into the window again.
        peer.setKeysyms(zKey, { XPeer::keysymNamed(QStringLiteral("ssharp")) });
        QTRY_COMPARE(peer.keycodeOf(QStringLiteral("ssharp")), zKey);
        const int before = peer.keyPresses(zKey);
        xdotool({ "key", "ctrl+shift+ssharp" });
        QTRY_COMPARE(peer.keyPresses(zKey), before + 1);
        // No message arrives, so the backend released the grab on that key.
        QVERIFY(m_messages.isEmpty());

        peer.setKeysyms(zKey, zSyms);
        // The grab comes back only once the backend has read the restored mapping, hence the
        // repeated presses.
        QTRY_VERIFY(pressedUntilHeard(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[0]["shortcut"].toString(), QStringLiteral("Ctrl+Shift+Z"));
        // Ctrl+Shift+K shares the modifiers and must have kept working.
        xdotool({ "key", "ctrl+shift+k" });
        QTRY_COMPARE(m_messages.size(), 4);
        QCOMPARE(m_messages[2]["shortcut"].toString(), QStringLiteral("Ctrl+Shift+K"));
        // Only the loss was logged; getting the key back adds no line.
        QCOMPARE(lines.size(), 1);
    }

private:
    // Presses the keys once more while no key event has arrived; true once one has.
    bool pressedUntilHeard(const QString& keys)
    {
        // Presses only while nothing has been heard. QTRY_VERIFY calls this repeatedly and
        // processes events between calls, which lets messages arrive. execute blocks until xdotool
        // exits, and its exit code is ignored.
        if (m_messages.isEmpty())
            QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
        return !m_messages.isEmpty();
    }

    BridgeAnswer registerShortcut(const QString& text)
    {
        // The handler is m_channel's id, so events for this registration land in m_messages.
        return test::callSync(*m_bridge, kRegister,
            { { "shortcuts", QJsonArray { text } }, { "handler", static_cast<qint64>(m_channel.id) } });
    }

    // Rebuilt by init for each test.
    std::unique_ptr<X11GlobalShortcuts> m_backend;
    std::unique_ptr<HostBridge> m_bridge;
    // The channel that registerShortcut names as the handler.
    Bridge::Channel m_channel;
    // Every message delivered on m_channel, in arrival order.
    QList<QJsonObject> m_messages;
};

QTEST_GUILESS_MAIN(TestGlobalShortcuts)
#include "TestGlobalShortcuts.moc"
