// A session bus without any notification server, and without service activation that could start
// one: notifications are not permitted, and that answer is kept for the run.

#include "NotificationTestServer.h"

#include "host/HostBridge.h"
#include "host/NotificationCommands.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestSupport.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"

#include <QTest>

using namespace dorvik;

class TestNotificationsNoServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerNotificationCommands(m_bridge); }

    void hostAnswersNo()
    {
        QCOMPARE(test::callSync(m_bridge, QStringLiteral("plugin:notification|is_permission_granted")).value,
            QJsonValue(false));
        QCOMPARE(test::callSync(m_bridge, QStringLiteral("plugin:notification|request_permission")).value,
            QJsonValue(QStringLiteral("denied")));
        const BridgeAnswer shown = test::callSync(m_bridge, QStringLiteral("plugin:notification|notify"),
            QJsonObject {
                { QStringLiteral("title"), QStringLiteral("t") }, { QStringLiteral("body"), QStringLiteral("b") } });
        QVERIFY(!shown.ok);
        QVERIFY(!shown.error.isEmpty());
    }

    // Denied is an answer, not a failure: nothing is logged, and a server that turns up later is not asked.
    void deniedIsKept()
    {
        QStringList lines;
        const Log::Sink previous = Log::setSink([&lines](Log::Level, const QString& line) { lines.append(line); });
        Notifier notifier(m_bridge);
        test::await(notifier.notify(QStringLiteral("Still working?"), QStringLiteral("b"), true));
        QCOMPARE(notifier.permitted(), std::optional<bool>(false));

        test::NotificationTestServer server;
        QVERIFY(server.start());
        test::await(notifier.notify(QStringLiteral("Still working?"), QStringLiteral("b"), true));
        Log::setSink(previous);

        QCOMPARE(server.serverInformationCalls, 0);
        QVERIFY(server.shown.isEmpty());
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));

        // A notifier of a new run asks again.
        Notifier fresh(m_bridge);
        test::await(fresh.notify(QStringLiteral("Still working?"), QStringLiteral("b"), true));
        QCOMPARE(server.shown.size(), 1);
    }

private:
    HostBridge m_bridge;
};

QTEST_GUILESS_MAIN(TestNotificationsNoServer)
#include "TestNotificationsNoServer.moc"
