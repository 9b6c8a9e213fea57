#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "tests/support/TestSupport.h"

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

        // Answered at once by the bus, well within callSync's limit (a call left to time out would take
        // the bus's 25 s).
        const BridgeAnswer a = test::callSync(bridge, command, args);
        QVERIFY(!a.ok);
        QCOMPARE(a.error,
            QStringLiteral("Couldn't access platform secure storage: The name org.freedesktop.secrets was not "
                           "provided by any .service files"));
    }
};

QTEST_GUILESS_MAIN(TestSecretNoService)
#include "TestSecretNoService.moc"
