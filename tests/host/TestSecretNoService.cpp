#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>

using namespace dorvik;

// Runs on a session bus with no Secret Service and no way to start one.
class TestSecretNoService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clearRejectionWithoutHanging_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::newRow("get") << "secret_get" << QJsonObject { { "key", "session" } };
        QTest::newRow("set") << "secret_set" << QJsonObject { { "key", "session" }, { "value", "secret value" } };
        QTest::newRow("delete") << "secret_delete" << QJsonObject { { "key", "session" } };
    }

    void clearRejectionWithoutHanging()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        const auto backend = createSecretBackend();
        HostBridge bridge;
        registerSecretCommands(bridge, *backend);

        QElapsedTimer timer;
        timer.start();
        const BridgeAnswer a = test::callSync(bridge, command, args);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!a.ok);
        QVERIFY2(a.error.startsWith(QStringLiteral("Couldn't access platform secure storage: ")), qPrintable(a.error));
        QVERIFY(!a.error.contains(QStringLiteral("secret value")));
    }
};

QTEST_GUILESS_MAIN(TestSecretNoService)
#include "TestSecretNoService.moc"
