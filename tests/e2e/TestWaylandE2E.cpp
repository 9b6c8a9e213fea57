// The real dorvik binary as a native Wayland client under a headless compositor (scripts/test-env
// --wayland sway|kwin|mutter), driven as a person would: typed into, its edges dragged, its tray item
// used from a stand-in StatusNotifier panel, and looked at in the compositor's own pictures.
//
// Input: wtype (keyboard) and the wayland-input tool (pointer) under sway; wayland-input for both
// under KWin (its fake input). Pictures: grim under sway, KWin's ScreenShot2 D-Bus interface under
// KWin. Mutter alone has no screenshot interface (GNOME Shell's is part of the shell), and its
// remote desktop interface reached no window of a headless Mutter here: under Mutter the run checks
// the native window, its memory maps, the tray and the window state, and reports the rest skipped.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrayPanel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace dorvik;
using test::run;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");

enum class Key { Tab, Return, Space };

// Input and pictures, by the compositor that runs.
class Desktop {
public:
    Desktop()
        : m_name(qEnvironmentVariable("DORVIK_TEST_COMPOSITOR"))
    {
    }

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool hasPictures() const { return m_name != QLatin1StringView("mutter"); }
    // Mutter's remote desktop keyboard reaches no window of a headless Mutter here (nor does a click
    // of its pointer give one the focus): under Mutter nothing is typed.
    [[nodiscard]] bool hasKeyboard() const { return m_name != QLatin1StringView("mutter"); }

    void type(const QString& text)
    {
        if (m_name == QLatin1StringView("sway")) {
            // Each wtype brings a new virtual keyboard; keys sent before the program has its keymap are lost.
            run(QStringLiteral("wtype"),
                { QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-d"), QStringLiteral("15"), text });
        } else {
            input({ QStringLiteral("text"), text });
        }
    }

    void key(Key k)
    {
        static const char* swayNames[] = { "Tab", "Return", "space" };
        static const char* evdev[] = { "15", "28", "57" };
        const auto i = static_cast<int>(k);
        if (m_name == QLatin1StringView("sway"))
            run(QStringLiteral("wtype"),
                { QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-k"),
                    QString::fromLatin1(swayNames[i]) });
        else
            input({ QStringLiteral("key"), QString::fromLatin1(evdev[i]) });
    }

    // One key pressed and released, as input the compositor counts, not aimed at any window: under
    // Mutter through its remote desktop interface.
    void anyKey()
    {
        if (hasKeyboard()) {
            key(Key::Tab);
            return;
        }
        const QString rd = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
        const QDBusReply<QDBusObjectPath> session = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            rd, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), rd, QStringLiteral("CreateSession")));
        QVERIFY2(session.isValid(), qPrintable(session.error().message()));
        const auto call = [&](const QString& method, const QVariantList& args) {
            QDBusMessage m
                = QDBusMessage::createMethodCall(rd, session.value().path(), rd + QStringLiteral(".Session"), method);
            m.setArguments(args);
            const QDBusMessage answer = QDBusConnection::sessionBus().call(m, QDBus::Block, 5'000);
            QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
        };
        call(QStringLiteral("Start"), {});
        call(QStringLiteral("NotifyKeyboardKeysym"), { 0xffe1u, true }); // Shift_L
        call(QStringLiteral("NotifyKeyboardKeysym"), { 0xffe1u, false });
        call(QStringLiteral("Stop"), {});
    }

    // Presses the left button at `from`, moves to `to` and lets go.
    void drag(QPoint from, QPoint to)
    {
        input({ QStringLiteral("drag"), QString::number(from.x()), QString::number(from.y()), QString::number(to.x()),
            QString::number(to.y()) });
    }

    void click(QPoint at)
    {
        input({ QStringLiteral("move"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("wait"),
            QStringLiteral("100"), QStringLiteral("down"), QStringLiteral("wait"), QStringLiteral("80"),
            QStringLiteral("up") });
    }

    // The whole screen as the compositor draws it; null where it cannot be had.
    QImage picture()
    {
        if (m_name == QLatin1StringView("sway")) {
            const QString file = QDir(qEnvironmentVariable("DORVIK_TEST_TMP")).filePath(QStringLiteral("grim.png"));
            QFile::remove(file);
            run(QStringLiteral("grim"), { file });
            return QImage(file);
        }
        if (m_name == QLatin1StringView("kwin"))
            return kwinPicture();
        return {};
    }

private:
    static void input(const QStringList& steps)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QDir(test::buildDir()).filePath(QStringLiteral("tests/e2e/wayland-input")), steps);
        QVERIFY(p.waitForFinished(20'000));
        QCOMPARE(p.exitCode(), 0);
    }

    // KWin writes the picture's raw pixels into a pipe and describes them in its answer.
    static QImage kwinPicture()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        QDBusMessage answer;
        {
            // The message holds a copy of the pipe's writing end: it must be gone before the reading
            // can see the end of the data.
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                QStringLiteral("/org/kde/KWin/ScreenShot2"), QStringLiteral("org.kde.KWin.ScreenShot2"),
                QStringLiteral("CaptureArea"));
            call << 0 << 0 << 1280u << 800u << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
            ::close(fds[1]);
            answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
        }
        QByteArray data;
        if (answer.type() == QDBusMessage::ReplyMessage) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                data.append(buffer, n);
        }
        ::close(fds[0]);
        if (answer.type() != QDBusMessage::ReplyMessage) {
            qWarning("KWin's screenshot: %s", qPrintable(answer.errorMessage()));
            return {};
        }
        const QVariantMap info = qdbus_cast<QVariantMap>(answer.arguments().value(0));
        const int width = info.value(QStringLiteral("width")).toInt();
        const int height = info.value(QStringLiteral("height")).toInt();
        const int stride = info.value(QStringLiteral("stride")).toInt();
        const auto format = static_cast<QImage::Format>(info.value(QStringLiteral("format")).toInt());
        if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height)
            return {};
        return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format).copy();
    }

    QString m_name;
};

// The program's window in a picture of the screen: the box around everything not drawn in the colour
// of the desktop's background (the picture's corner).
QRect windowIn(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QColor background = QColor::fromRgb(image.pixel(1, 1));
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(line[x]);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// What is wrong with the picture of the window in the theme `dark`: the theme reached the whole
// window, and its texts stand out from the colour behind them.
QString pictureProblems(const QImage& window, bool dark)
{
    const QColor behind = test::dominantColour(window, window.rect());
    QStringList problems;
    if ((behind.lightness() < 128) != dark)
        problems << (dark ? QStringLiteral("drawn light in the dark theme")
                          : QStringLiteral("drawn dark in the light theme"));
    double strongest = 1.0;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x)
            strongest = std::max(strongest, test::contrastRatio(QColor::fromRgb(window.pixel(x, y)), behind));
    }
    if (strongest < 4.5)
        problems << QStringLiteral("no text stands out (%1:1)").arg(strongest, 0, 'f', 2);
    return problems.join(QStringLiteral("; "));
}

// The stand-in panel watcher; python3 from /usr/bin, as the one on PATH may lack the gi module.
// Quits the program from its tray menu, once the menu is there, and checks that it ends normally.
void quitFromTray(test::ProgramUnderTest& app)
{
    test::TrayMenu tray;
    QVERIFY(test::waitFor([&] { return tray.texts().contains(QStringLiteral("Quit Dorvik")); }));
    QVERIFY(tray.choose(QStringLiteral("Quit Dorvik")));
    QVERIFY(app.waitForExit());
    QCOMPARE(app.process().exitCode(), 0);
}

// The program's windows as sway has them: each title, and "focused" if one of them has the focus or
// is marked urgent.
QStringList swayViews()
{
    QStringList out;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value(QStringLiteral("app_id")).toString() == QLatin1StringView("com.karvelin.dorvik.desktop")) {
            out << node.value(QStringLiteral("name")).toString();
            if (node.value(QStringLiteral("focused")).toBool() || node.value(QStringLiteral("urgent")).toBool())
                out << QStringLiteral("focused");
        }
        for (const char* children : { "nodes", "floating_nodes" }) {
            for (const QJsonValue& child : node.value(QLatin1StringView(children)).toArray())
                walk(child.toObject());
        }
    };
    walk(QJsonDocument::fromJson(
        run(QStringLiteral("swaymsg"), { QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") })
            .toUtf8())
             .object());
    return out;
}

// Puts a signed-in session for `who` in the keyring, as the program keeps it, so that it starts signed in.
void keepSession(const test::ServiceCaller::Session& who, const QString& email)
{
    const QJsonObject session { { QStringLiteral("accessToken"), who.accessToken },
        { QStringLiteral("encryptedAccessToken"), who.encryptedAccessToken },
        { QStringLiteral("refreshToken"), who.refreshToken },
        { QStringLiteral("accessTokenExpiresAt"), QDateTime::currentMSecsSinceEpoch() + 3'600'000 },
        { QStringLiteral("tenantId"), who.tenantId }, { QStringLiteral("userId"), who.userId },
        { QStringLiteral("emailAddress"), email } };
    QProcess store;
    store.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=Dorvik session"), QStringLiteral("service"),
            QStringLiteral("com.karvelin.dorvik.desktop"), QStringLiteral("username"), QStringLiteral("session") });
    store.write(QJsonDocument(session).toJson(QJsonDocument::Compact));
    store.closeWriteChannel();
    QVERIFY(store.waitForFinished(10'000));
    QCOMPARE(store.exitCode(), 0);
}

} // namespace

class TestWaylandE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DORVIK_TEST_WAYLAND_UNAVAILABLE"))
            QSKIP(qPrintable(qEnvironmentVariable("DORVIK_TEST_WAYLAND_UNAVAILABLE")));
        QVERIFY(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
    }

    void init()
    {
        m_watcher = std::make_unique<test::PanelWatcher>();
        QVERIFY(m_watcher->waitUntilReady());
    }
    void cleanup() { m_watcher.reset(); }

    // Signed in and a timer started from the window, the window resized from its left edge and its
    // top-left corner, closed to the tray and brought back, quit from the tray; started again in the
    // dark theme, signed in from the saved session, at the size the first run left.
    void signInTrackResizeAndRestart()
    {
        Desktop desktop;
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        const QString config = test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } });
        QVERIFY(!config.isEmpty());
        test::ServiceCaller api(server.baseUrl());
        const test::ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const auto running = [&] {
            return api.get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(ada.userId), ada)
                .result()
                .toObject()
                .value(QStringLiteral("timeEntry"))
                .toObject();
        };

        QSize sizeLeft;
        {
            test::ProgramUnderTest app({ .accessible = true });
            QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("\\[window\\] platform: "))));
            QVERIFY2(app.log().contains(QLatin1StringView("[window] platform: wayland\n")), qPrintable(app.log()));
            // The sign-in screen is up once the restore has found nothing. Painting into shared
            // memory, the program maps no Mesa driver and no LLVM.
            QVERIFY2(app.waitForStatus(QStringLiteral("Signed out")), qPrintable(test::programStatus()));
            QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process().processId()));
            QVERIFY(maps.open(QIODevice::ReadOnly));
            const QString mapped = QString::fromLatin1(maps.readAll());
            for (const char* library : { "libEGL_mesa", "libLLVM", "_dri.so", "libgallium" })
                QVERIFY2(!mapped.contains(QLatin1StringView(library)), library);
            if (!desktop.hasKeyboard()) {
                quitFromTray(app);
                QSKIP("signing in, the timer, pictures and resizing: no input reaches a window of a headless Mutter");
            }
            if (desktop.name() == QLatin1StringView("sway")) {
                // The compositor finds the desktop entry by the window's app id.
                QVERIFY(test::waitFor([] {
                    return run(QStringLiteral("swaymsg"), { QStringLiteral("-t"), QStringLiteral("get_tree") })
                        .contains(QLatin1StringView("\"app_id\": \"com.karvelin.dorvik.desktop\""));
                }));
            }
            QVERIFY2(app.waitForFocus(test::ProgramUnderTest::named(QStringLiteral("Email"))), app.where());
            desktop.type(QStringLiteral("ada@dorvik.test"));
            desktop.key(Key::Tab);
            QVERIFY2(app.waitForFocus(test::ProgramUnderTest::named(QStringLiteral("Password"))), app.where());
            desktop.type(test::DevServerProcess::seedPassword());
            desktop.key(Key::Return);
            QVERIFY2(app.waitForStatus(QStringLiteral("No timer running")), qPrintable(test::programStatus()));
            QVERIFY(test::savedSession().contains(QLatin1StringView("\"emailAddress\":\"ada@dorvik.test\"")));

            // Signed in, the main screen is up and opens with the description box focused; the start
            // button follows the project and tag pickers and the elapsed time. (A compositor need not
            // tell the program it is active, so the focus is not read from the accessible tree here.)
            desktop.type(QStringLiteral("Wayland check"));
            desktop.key(Key::Tab);
            desktop.key(Key::Tab);
            desktop.key(Key::Tab);
            desktop.key(Key::Tab);
            desktop.key(Key::Space);
            QVERIFY(test::waitFor([&] { return running().value(QStringLiteral("isRunning")).toBool(); }));
            QCOMPARE(running().value(QStringLiteral("notes")).toString(), QStringLiteral("Wayland check"));

            if (desktop.hasPictures()) {
                // The program shows the running state.
                QVERIFY2(app.waitForStatus(QRegularExpression(QStringLiteral("^Running "))),
                    qPrintable(test::programStatus()));
                QImage screen;
                QRect window;
                QVERIFY(test::waitFor([&] { return (window = windowIn(screen = desktop.picture())).isValid(); }));
                QCOMPARE(window.size(), QSize(400, 600));
                const QString name = QStringLiteral("wayland-%1-running-light").arg(desktop.name());
                QVERIFY(screen.copy(window).save(test::screenshotPath(name)));
                const QString problems = pictureProblems(screen.copy(window), false);
                QVERIFY2(problems.isEmpty(), qPrintable(name + QStringLiteral(": ") + problems));

                // The compositor resizes: the edge opposite the dragged one stays, the limits hold.
                desktop.drag(QPoint(window.left() + 2, window.center().y()),
                    QPoint(window.left() + 2 - 60, window.center().y()));
                QRect wider;
                QVERIFY(test::waitFor([&] { return (wider = windowIn(desktop.picture())).width() == 460; }));
                QCOMPARE(wider.right(), window.right());
                QCOMPARE(wider.top(), window.top());
                QCOMPARE(wider.height(), 600);
                desktop.drag(wider.topLeft() + QPoint(3, 3), wider.topLeft() + QPoint(303, 303));
                QRect smallest;
                QVERIFY(
                    test::waitFor([&] { return (smallest = windowIn(desktop.picture())).size() == QSize(360, 480); }));
                QCOMPARE(smallest.bottomRight(), wider.bottomRight());
                sizeLeft = smallest.size();

                // Closed with its own Close button, the window goes to the tray and comes back from it.
                // A Wayland client is not told where its window is, so neither is its accessible tree: the
                // pointer goes by the window in the compositor's picture, to its Close button.
                desktop.click(QPoint(smallest.right() - 23, smallest.top() + 22));
                QVERIFY(test::waitFor([&] { return windowIn(desktop.picture()).isEmpty(); }));
                QVERIFY(test::TrayMenu().choose(QStringLiteral("Open Dorvik")));
                QTRY_COMPARE_WITH_TIMEOUT(windowIn(desktop.picture()).size(), sizeLeft, test::waitBoundMs);
            }

            quitFromTray(app);
            if (QTest::currentTestFailed())
                return;
        }

        // A Wayland run saves the size, and no position: it does not know one.
        QFile stateFile(QDir(config).filePath(QStringLiteral(".window-state.json")));
        QVERIFY(stateFile.open(QIODevice::ReadOnly));
        const QJsonObject state
            = QJsonDocument::fromJson(stateFile.readAll()).object().value(QStringLiteral("main")).toObject();
        QVERIFY2(!state.contains(QStringLiteral("x")) && !state.contains(QStringLiteral("y")),
            qPrintable(QJsonDocument(state).toJson()));
        if (sizeLeft.isValid()) {
            QCOMPARE(state.value(QStringLiteral("width")).toInt(), sizeLeft.width());
            QCOMPARE(state.value(QStringLiteral("height")).toInt(), sizeLeft.height());
        }

        // Started again in the dark theme: signed in from the saved session, at the size left.
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") },
                                            { QStringLiteral("dorvik.theme"), QStringLiteral("dark") } })
                     .isEmpty());
        test::ProgramUnderTest app;
        QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("\\[window\\] platform: wayland"))));
        // Signed in, with the timer of the first run.
        QVERIFY2(app.waitForStatus(QRegularExpression(QStringLiteral("^Running "))), qPrintable(test::programStatus()));
        if (desktop.hasPictures()) {
            QImage screen;
            QRect window;
            QVERIFY(test::waitFor([&] { return (window = windowIn(screen = desktop.picture())).size() == sizeLeft; }));
            const QString name = QStringLiteral("wayland-%1-running-dark").arg(desktop.name());
            QVERIFY(screen.copy(window).save(test::screenshotPath(name)));
            const QString problems = pictureProblems(screen.copy(window), true);
            QVERIFY2(problems.isEmpty(), qPrintable(name + QStringLiteral(": ") + problems));
        }
        quitFromTray(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(running().value(QStringLiteral("isRunning")).toBool());
    }

    // The compositor's idle time end to end: the watcher armed low (6 s), no input until an onset,
    // then one key: the window comes forward (or is marked urgent where the focus is refused) and
    // the prompt opens; the idle period began at the last input.
    void idleReturnBringsTheWindowForward()
    {
        Desktop desktop;
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") },
                                            { QStringLiteral("dorvik.idleThresholdMinutes"), QStringLiteral("0.1") } })
                     .isEmpty());
        test::ServiceCaller api(server.baseUrl());
        const test::ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        keepSession(ada, QStringLiteral("ada@dorvik.test"));
        QCOMPARE(
            api.post(entriesRoute + QStringLiteral("CreateAndStartTimeEntry"),
                   { { QStringLiteral("userId"), ada.userId }, { QStringLiteral("notes"), QStringLiteral("Away") } },
                   ada)
                .status,
            200);

        test::ProgramUnderTest app;
        QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("\\[idle-watch\\] armed with threshold 6s"))));
        qint64 lastInput = QDateTime::currentMSecsSinceEpoch();
        if (desktop.hasPictures()) {
            // Closed to the tray, so that the return has to bring it back; the click on its Close
            // button (by the window in the compositor's picture, as above) is the last input.
            QRect window;
            QVERIFY(test::waitFor([&] { return !(window = windowIn(desktop.picture())).isEmpty(); }));
            desktop.click(QPoint(window.right() - 23, window.top() + 22));
            lastInput = QDateTime::currentMSecsSinceEpoch();
            QVERIFY(test::waitFor([&] { return windowIn(desktop.picture()).isEmpty(); }));
        } else {
            desktop.anyKey(); // the last input before the idle period
            lastInput = QDateTime::currentMSecsSinceEpoch();
        }

        // The onset line says how long the user has been away when it was written.
        static const QRegularExpression onset(QStringLiteral("onset recorded \\((\\d+)s idle"));
        QVERIFY(app.waitForLogLine(onset));
        const qint64 seenAt = QDateTime::currentMSecsSinceEpoch();
        const qint64 idleStart = seenAt - onset.match(app.log()).captured(1).toLongLong() * 1000;
        QVERIFY2(std::abs(idleStart - lastInput) <= 2'000,
            qPrintable(QStringLiteral("idle start %1 ms after the last input").arg(idleStart - lastInput)));

        desktop.anyKey();
        QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("\\[idle-watch\\] return detected"))));
        // The prompt, a sheet inside the main window.
        QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("Idle prompt shown: You were idle for"))));
        if (desktop.name() == QLatin1StringView("sway")) {
            // sway's own view: a window of the program has the focus or is marked urgent.
            QVERIFY(test::waitFor([] { return swayViews().contains(QStringLiteral("focused")); }));
        }
        if (desktop.hasPictures())
            QVERIFY(test::waitFor([&] { return !windowIn(desktop.picture()).isEmpty(); }));
        quitFromTray(app);
    }

private:
    std::unique_ptr<test::PanelWatcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestWaylandE2E)
#include "TestWaylandE2E.moc"
