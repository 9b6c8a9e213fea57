// System notifications end to end: the user interface layer's Notifier, the bridge, the host's
// notification commands and window commands with the real main window, and the freedesktop backend
// talking over the session bus to a notification server that records what it shows.

#include "NotificationTestServer.h"

#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/NotificationCommands.h"
#include "host/WindowCommands.h"
#include "host/platform/fake/FakeNotifier.h"
#include "host/platform/linux/FreedesktopNotifier.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestSupport.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"

#include <QApplication>
#include <QTest>

using namespace dorvik;
using test::NotificationTestServer;

namespace {

const QString notifyCommand = QStringLiteral("plugin:notification|notify");

// When the body is a default QString, the "body" key is still present, holding an empty string.
QJsonObject titleAndBody(const QString& title, const QString& body)
{
    return QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("body"), body } };
}

QString warningLine(const QString& text)
{
    // Builds a line the way the log sink receives it: the level tag, a space, then the text.
    return Log::levelTag(Log::Level::Warning) + QLatin1Char(' ') + text;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One notification server, one main window and one bridge are shared by every test function.
    // The bridge gets window commands bound to the real main window and a freedesktop backend. A
    // Notifier on it can therefore ask about window state and also send.
    void initTestCase()
    {
        m_server = std::make_unique<NotificationTestServer>();
        QVERIFY(m_server->start());
        m_window = std::make_unique<MainWindow>();
        m_other = std::make_unique<QWidget>();
        m_other->setWindowTitle(QStringLiteral("another program"));
        m_other->resize(200, 200);
        m_bridge = std::make_unique<HostBridge>();
        registerWindowCommands(*m_bridge, *m_window);
        registerNotificationCommands(*m_bridge, std::make_shared<FreedesktopNotifier>());
    }

    // Runs before every test function and every data row. It clears what the server recorded,
    // leaves only the "body" capability, cancels any forced failure, and captures log lines until
    // cleanup() restores the previous sink.
    void init()
    {
        m_server->shown.clear();
        m_server->serverInformationCalls = 0;
        m_server->capabilities = QStringList { QStringLiteral("body") };
        m_server->failNotifyWith.clear();
        m_logLines.clear();
        m_previousSink = Log::setSink([this](Log::Level, const QString& line) { m_logLines.append(line); });
    }

    void cleanup() { Log::setSink(m_previousSink); }

    void cleanupTestCase()
    {
        // The bridge goes first because its commands hold the main window. The server goes last.
        m_bridge.reset();
        m_other.reset();
        m_window.reset();
        m_server.reset();
    }

    void permissionFollowsTheServer()
    {
        const BridgeAnswer granted
            = test::callSync(*m_bridge, QStringLiteral("plugin:notification|is_permission_granted"));
        QVERIFY(granted.ok);
        QCOMPARE(granted.value, QJsonValue(true));
        const BridgeAnswer requested
            = test::callSync(*m_bridge, QStringLiteral("plugin:notification|request_permission"));
        QVERIFY(requested.ok);
        QCOMPARE(requested.value, QJsonValue(QStringLiteral("granted")));
        // Each of the two permission commands queried the server once, giving 2.
        QCOMPARE(m_server->serverInformationCalls, 2);
    }

    void notifyShowsTitleBodyNameAndIcon()
    {
        const BridgeAnswer answer = test::callSync(*m_bridge, notifyCommand,
            titleAndBody(
                QStringLiteral("Timer stopped"), QStringLiteral("Your running timer was stopped on another device.")));
        QVERIFY2(answer.ok, qPrintable(answer.error));
        QCOMPARE(answer.value, QJsonValue());

        QCOMPARE(m_server->shown.size(), 1);
        const NotificationTestServer::Shown& shown = m_server->shown.constFirst();
        QCOMPARE(shown.appName, QStringLiteral("Dorvik"));
        QCOMPARE(shown.summary, QStringLiteral("Timer stopped"));
        QCOMPARE(shown.body, QStringLiteral("Your running timer was stopped on another device."));
        // In the freedesktop protocol, a replaces id of 0 asks for a new notification, and an
        // expiry of -1 leaves the timeout to the server.
        QCOMPARE(shown.replacesId, 0u);
        QCOMPARE(shown.expireTimeout, -1);
        QVERIFY(shown.actions.isEmpty());

        // The product icon travels as raw RGBA pixels.
        QVERIFY(shown.hintNames.contains(QStringLiteral("image-data")));
        QCOMPARE(shown.imageWidth, FreedesktopNotifier::iconSize);
        QCOMPARE(shown.imageHeight, FreedesktopNotifier::iconSize);
        QCOMPARE(shown.imageRowStride, FreedesktopNotifier::iconSize * 4);
        QVERIFY(shown.imageHasAlpha);
        QCOMPARE(shown.imageBitsPerSample, 8);
        QCOMPARE(shown.imageChannels, 4);
        QCOMPARE(shown.imageData.size(), FreedesktopNotifier::iconSize * FreedesktopNotifier::iconSize * 4);
        // The byte offset of the middle pixel is (row × width + column) × 4. For a size of 8 that
        // is (4 × 8 + 4) × 4 = 144, and the alpha byte follows at 147.
        const int centre
            = (FreedesktopNotifier::iconSize / 2 * FreedesktopNotifier::iconSize + FreedesktopNotifier::iconSize / 2)
            * 4;
        QVERIFY2(static_cast<uchar>(shown.imageData.at(centre + 3)) > 0, "the icon is not blank in the middle");
    }

    // Plain text stays plain on a server that reads markup in the body; the title is never markup.
    void bodyMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");

        // Only a server that announces "body-markup" gets escaped text: <R&D> becomes
        // &lt;R&amp;D&gt; and the quotes become &quot;, while the apostrophe is kept as is.
        QTest::newRow("plain server") << QStringList { QStringLiteral("body") }
                                      << QStringLiteral("4h 00m on <R&D>. You're \"done\"?");
        QTest::newRow("markup server") << QStringList { QStringLiteral("body"), QStringLiteral("body-markup") }
                                       << QStringLiteral("4h 00m on &lt;R&amp;D&gt;. You're &quot;done&quot;?");
    }

    void bodyMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        m_server->capabilities = capabilities;
        const BridgeAnswer answer = test::callSync(*m_bridge, notifyCommand,
            titleAndBody(QStringLiteral("<R&D>"), QStringLiteral("4h 00m on <R&D>. You're \"done\"?")));
        QVERIFY2(answer.ok, qPrintable(answer.error));
        QCOMPARE(m_server->shown.size(), 1);
        QCOMPARE(m_server->shown.constFirst().summary, QStringLiteral("<R&D>"));
        QCOMPARE(m_server->shown.constFirst().body, body);
    }

    void notifyRejections_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("serverFailure");
        QTest::addColumn<QString>("text");

        // The first two rows fail in argument checking before the server is reached. In the third
        // row, the server's own error text is passed through unchanged as the answer's error.
        QTest::newRow("no title") << QJsonObject { { QStringLiteral("body"), QStringLiteral("b") } } << QString()
                                  << "command plugin:notification|notify missing required key title";
        QTest::newRow("title not a string") << QJsonObject { { QStringLiteral("title"), 3 } } << QString()
                                            << "invalid args `title` for command `plugin:notification|notify`: "
                                               "invalid type: integer `3`, expected a string";
        QTest::newRow("server refuses") << titleAndBody(QStringLiteral("t"), QStringLiteral("b"))
                                        << QStringLiteral("Too many notifications")
                                        << QStringLiteral("Too many notifications");
    }

    void notifyRejections()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QString, serverFailure);
        QFETCH(QString, text);
        m_server->failNotifyWith = serverFailure;
        const BridgeAnswer answer = test::callSync(*m_bridge, notifyCommand, args);
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, text);
        QVERIFY(m_server->shown.isEmpty());
    }

    void notifyWithoutBody()
    {
        // A missing body key is accepted and shown as an empty body.
        const BridgeAnswer answer = test::callSync(
            *m_bridge, notifyCommand, QJsonObject { { QStringLiteral("title"), QStringLiteral("Only") } });
        QVERIFY2(answer.ok, qPrintable(answer.error));
        QCOMPARE(m_server->shown.size(), 1);
        QCOMPARE(m_server->shown.constFirst().body, QString());
    }

    // The stand-in for a platform without notifications answers "can't" to everything.
    void fakeBackendCannot()
    {
        // A separate bridge, so the fake backend does not replace the freedesktop one on m_bridge.
        HostBridge bridge;
        registerNotificationCommands(bridge, std::make_shared<FakeNotifier>());
        QCOMPARE(test::callSync(bridge, QStringLiteral("plugin:notification|is_permission_granted")).value,
            QJsonValue(false));
        QCOMPARE(test::callSync(bridge, QStringLiteral("plugin:notification|request_permission")).value,
            QJsonValue(QStringLiteral("denied")));
        // An empty body is used here so the refusal depends only on the fake backend.
        const BridgeAnswer answer = test::callSync(bridge, notifyCommand, titleAndBody(QStringLiteral("t"), {}));
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, FakeNotifier::unavailableText());
    }

    // Shown while the main window is hidden or unfocused; while it is in front only when forced.
    void windowRule_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("shown");

        QTest::newRow("hidden") << "hidden" << false << true;
        QTest::newRow("in front") << "front" << false << false;
        QTest::newRow("in front, forced") << "front" << true << true;
        QTest::newRow("behind another window") << "behind" << false << true;
        QTest::newRow("minimised") << "minimised" << false << true;
        QTest::newRow("hidden, forced") << "hidden" << true << true;
    }

    void windowRule()
    {
        QFETCH(QString, window);
        QFETCH(bool, force);
        QFETCH(bool, shown);

        // Every row starts from both windows hidden; Qt lets go of the focus a moment after a window
        // is gone, and a show before that is not seen as an activation.
        m_other->hide();
        m_window->hide();
        // Waits until Qt reports no focus window, so the next show counts as an activation.
        QTRY_VERIFY(QGuiApplication::focusWindow() == nullptr);
        if (window != QLatin1String("hidden")) {
            // Both "behind" and "minimised" start from the main window active. Then another window
            // takes focus, or the main window is minimised, until it is no longer active.
            m_window->showAndFocus();
            QTRY_VERIFY(m_window->isActiveWindow());
            if (window == QLatin1String("behind")) {
                m_other->show();
                m_other->raise();
                m_other->activateWindow();
                QTRY_VERIFY(m_other->isActiveWindow());
                QVERIFY(m_window->isVisible());
            } else if (window == QLatin1String("minimised")) {
                m_window->showMinimized();
                QTRY_VERIFY(!m_window->isActiveWindow());
            }
        }

        // The Notifier queries the window state through the window commands on m_bridge. With
        // force false, it decides from that answer whether to send.
        Notifier notifier(*m_bridge);
        test::await(notifier.notify(QStringLiteral("Timer deleted"),
            QStringLiteral("Your running entry was deleted on another device."), force));
        QCOMPARE(m_server->shown.size(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(m_server->shown.constFirst().summary, QStringLiteral("Timer deleted"));
            QCOMPARE(
                m_server->shown.constFirst().body, QStringLiteral("Your running entry was deleted on another device."));
        }
        // Holding back a notification while the window is in front is not treated as a warning.
        QVERIFY(m_logLines.isEmpty());
    }

    void permissionAskedOnce()
    {
        Notifier notifier(*m_bridge);
        // No permission check has run yet, so the answer is unknown rather than false.
        QCOMPARE(notifier.permitted(), std::nullopt);
        test::await(notifier.notify(QStringLiteral("One"), QStringLiteral("1"), true));
        test::await(notifier.notify(QStringLiteral("Two"), QStringLiteral("2"), true));
        QCOMPARE(notifier.permitted(), std::optional<bool>(true));
        // One server query for two notifications: the first answer is kept and reused.
        QCOMPARE(m_server->serverInformationCalls, 1);
        QCOMPARE(m_server->shown.size(), 2);
        QCOMPARE(m_server->shown.at(1).summary, QStringLiteral("Two"));
    }

    void failedCheckIsTriedAgain()
    {
        // A bridge without notification commands makes the permission check itself fail.
        HostBridge bridge; // the notification commands come later
        Notifier notifier(bridge);
        test::await(notifier.notify(QStringLiteral("Still working?"), QStringLiteral("b"), true));
        QCOMPARE(m_logLines,
            QStringList { warningLine(QStringLiteral("Notification permission check failed: Command "
                                                     "plugin:notification|is_permission_granted not found")) });
        // A failed check leaves the answer unknown instead of storing false. That is why the next
        // notify asks again once the commands exist.
        QCOMPARE(notifier.permitted(), std::nullopt);
        QVERIFY(m_server->shown.isEmpty());

        registerNotificationCommands(bridge, std::make_shared<FreedesktopNotifier>());
        test::await(notifier.notify(QStringLiteral("Still working?"), QStringLiteral("b"), true));
        QCOMPARE(notifier.permitted(), std::optional<bool>(true));
        QCOMPARE(m_server->shown.size(), 1);
        // The second attempt adds no log line, so only the first failure is recorded.
        QCOMPARE(m_logLines.size(), 1);
    }

    void failedSendIsLogged()
    {
        m_server->failNotifyWith = QStringLiteral("Do not disturb");
        Notifier notifier(*m_bridge);
        // The send failure is only logged. The notify task still finishes without a failure, and
        // the permission stays granted.
        QVERIFY(!test::failureOf(notifier.notify(QStringLiteral("t"), QStringLiteral("b"), true)));
        QCOMPARE(
            m_logLines, QStringList { warningLine(QStringLiteral("Failed to send notification: Do not disturb")) });
        QCOMPARE(notifier.permitted(), std::optional<bool>(true));
    }

    // A window query the host can't answer does not swallow the notification.
    void unknownWindowStateStillShows()
    {
        HostBridge bridge; // notification commands only, no window commands
        registerNotificationCommands(bridge, std::make_shared<FreedesktopNotifier>());
        Notifier notifier(bridge);
        // Without force and without window commands, the window query fails, and the notification
        // is sent anyway.
        test::await(notifier.notify(QStringLiteral("t"), QStringLiteral("b")));
        QCOMPARE(m_server->shown.size(), 1);
    }

    // A notifier deleted while it waits for the host neither crashes nor goes on.
    void deletedWhileWaiting()
    {
        auto notifier = std::make_unique<Notifier>(*m_bridge);
        // The task is kept after its Notifier is destroyed. It must still become ready, without
        // showing anything.
        auto task = notifier->notify(QStringLiteral("t"), QStringLiteral("b"), true);
        notifier.reset();
        QTest::qWait(0);
        QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 5000));
        QVERIFY(m_server->shown.isEmpty());
    }

private:
    std::unique_ptr<NotificationTestServer> m_server;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QWidget> m_other;
    std::unique_ptr<HostBridge> m_bridge;
    QStringList m_logLines;
    // Holds the sink that init() replaced, so cleanup() can put it back after each test.
    Log::Sink m_previousSink;
};

QTEST_MAIN(TestNotifications)
#include "TestNotifications.moc"
