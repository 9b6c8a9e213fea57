/*
 * Exercises the secret_get, secret_set and secret_delete bridge commands against the session's
 * real Secret Service, with a fresh backend and bridge for every test function. Most tests go
 * through call, which waits for each answer in turn. The ordering and teardown tests instead
 * invoke the bridge directly and collect answers as they arrive. Stored items are also read and
 * written with secret-tool, so the attributes and byte encoding other clients see are checked, not
 * just the round trip.
 */
#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTest>

using namespace dorvik;

// The secret commands against the test session's real gnome-keyring.
class TestSecretCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The backend is created before the bridge because registerSecretCommands is handed a
        // reference to it.
        m_backend = createSecretBackend();
        m_bridge = std::make_unique<HostBridge>();
        registerSecretCommands(*m_bridge, *m_backend);
    }
    void cleanup()
    {
        // The bridge goes before the backend its registered commands were given, so no command can
        // run against a destroyed backend.
        m_bridge.reset();
        m_backend.reset();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("session json") << "session"
                                      << R"({"accessToken":"a.b.c","refreshToken":"r","userId":7})";
        QTest::newRow("outside the BMP") << "session" << QStringLiteral("clé 🔑 𝄞 日本 \U0001F600");
        QTest::newRow("empty value") << "empty"
                                     << "";
        QTest::newRow("embedded NUL and line breaks") << "odd" << QStringLiteral("a\nb\r\n") + QChar(u'\0') + "c";
        QTest::newRow("key outside the BMP") << QStringLiteral("ключ🗝") << "v";
    }

    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Storing "first" beforehand makes the second set replace an existing item rather than
        // create one; a successful set answers null.
        QCOMPARE(call("secret_set", { { "key", key }, { "value", "first" } }).value, QJsonValue());
        const BridgeAnswer set = call("secret_set", { { "key", key }, { "value", value } });
        QVERIFY2(set.ok, qPrintable(set.error));
        QVERIFY(set.value.isNull());
        const BridgeAnswer got = call("secret_get", { { "key", key } });
        QVERIFY2(got.ok, qPrintable(got.error));
        QCOMPARE(got.value.toString(), value);
        QVERIFY(got.value.isString());

        // Delete answers null, and a later get of the same key answers ok with null rather than an
        // error.
        QCOMPARE(call("secret_delete", { { "key", key } }).value, QJsonValue());
        const BridgeAnswer gone = call("secret_get", { { "key", key } });
        QVERIFY(gone.ok);
        QVERIFY(gone.value.isNull());
    }

    void missingKeysAnswerNull()
    {
        // secret_delete appears twice so that deleting an already missing key is shown to stay
        // harmless when repeated.
        for (const char* command : { "secret_get", "secret_delete", "secret_delete" }) {
            const BridgeAnswer a = call(command, { { "key", "never-stored" } });
            QVERIFY2(a.ok, qPrintable(a.error));
            QVERIFY(a.value.isNull());
        }
    }

    // The item is found by other Secret Service clients under the service and user name attributes.
    void storedUnderServiceAndUserName()
    {
        QVERIFY(call("secret_set", { { "key", "session" }, { "value", "tokens 🔐" } }).ok);
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
            { "lookup", "service", "com.karvelin.dorvik.desktop", "username", "session" });
        QVERIFY(lookup.waitForFinished(10'000));
        QCOMPARE(lookup.exitCode(), 0);
        // secret-tool prints the secret exactly, so any added newline or encoding change would
        // fail this comparison.
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()), QStringLiteral("tokens 🔐"));
        QVERIFY(call("secret_delete", { { "key", "session" } }).ok);
    }

    // The Secret Service has no limit of its own; 64 KiB of UTF-16 bounds what one secret may take.
    void valueLengthLimit_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        const QString astral = QStringLiteral("😀");
        // The limit is 32768 UTF-16 code units (65536 bytes): 32768 passes and 32769 fails.
        QTest::newRow("1281 ASCII, over the Credential Manager's limit") << QString(1281, u'x') << true;
        QTest::newRow("32768 ASCII = 65536 bytes") << QString(32768, u'x') << true;
        QTest::newRow("32769 ASCII") << QString(32769, u'x') << false;
        // Code units count, not characters or UTF-8 bytes.
        QTest::newRow("16384 astral = 32768 units") << astral.repeated(16384) << true;
        // 16383 astral characters take 32766 units; adding three ASCII units gives 32769, one over
        // the limit.
        QTest::newRow("16383 astral + 3 = 32769 units") << astral.repeated(16383) + QStringLiteral("abc") << false;
        // 'é' is one UTF-16 unit, so 32768 of them pass even though the UTF-8 form is 65536 bytes.
        QTest::newRow("32768 two-byte UTF-8") << QString(32768, u'é') << true;
    }

    void valueLengthLimit()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        // Storing "before" first lets the final get show that a rejected set leaves the previous
        // value untouched.
        QVERIFY(call("secret_set", { { "key", "limit" }, { "value", "before" } }).ok);
        const BridgeAnswer set = call("secret_set", { { "key", "limit" }, { "value", value } });
        QCOMPARE(set.ok, accepted);
        if (!accepted)
            QCOMPARE(set.error,
                QStringLiteral("Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars"));
        QCOMPARE(
            call("secret_get", { { "key", "limit" } }).value.toString(), accepted ? value : QStringLiteral("before"));
        QVERIFY(call("secret_delete", { { "key", "limit" } }).ok);
    }

    void keyLengthLimit()
    {
        // 513 characters is the largest key accepted; 514 is rejected with the username attribute
        // error.
        const QString longest(513, u'k');
        QVERIFY(call("secret_set", { { "key", longest }, { "value", "v" } }).ok);
        QCOMPARE(call("secret_get", { { "key", longest } }).value.toString(), QStringLiteral("v"));
        QVERIFY(call("secret_delete", { { "key", longest } }).ok);

        const QString tooLong(514, u'k');
        const BridgeAnswer set = call("secret_set", { { "key", tooLong }, { "value", "v" } });
        QVERIFY(!set.ok);
        QCOMPARE(set.error, QStringLiteral("Attribute 'username' is longer than platform limit of 513 chars"));
        // A rejected key leaves nothing behind under that name.
        QVERIFY(call("secret_get", { { "key", tooLong } }).value.isNull());
    }

    void storedBytesThatAreNotText()
    {
        // secret-tool writes raw bytes for the item, bypassing the bridge, so the read path meets
        // data it did not store itself.
        QProcess store;
        store.start(QStringLiteral("secret-tool"),
            { "store", "--label", "broken", "service", "com.karvelin.dorvik.desktop", "username", "broken" });
        QVERIFY(store.waitForStarted());
        // The length is passed explicitly so exactly these bytes are written, without relying on a
        // terminator.
        store.write(QByteArray("\xff\xfe not text", 11));
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(10'000));
        QCOMPARE(store.exitCode(), 0);

        const BridgeAnswer got = call("secret_get", { { "key", "broken" } });
        QVERIFY(!got.ok);
        // Undecodable stored data is reported as an error rather than answered as a lossy string,
        // and the item can still be deleted.
        QCOMPARE(got.error, QStringLiteral("Data is not UTF-8 encoded"));
        QVERIFY(call("secret_delete", { { "key", "broken" } }).ok);
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("text");
        // Missing keys and wrong JSON types are rejected with these exact messages before the
        // backend is reached.
        QTest::newRow("get without key") << "secret_get" << QJsonObject {}
                                         << "command secret_get missing required key key";
        QTest::newRow("set without value")
            << "secret_set" << QJsonObject { { "key", "k" } } << "command secret_set missing required key value";
        QTest::newRow("number as value") << "secret_set" << QJsonObject { { "key", "k" }, { "value", 5 } }
                                         << "invalid args `value` for command `secret_set`: invalid type: integer `5`, "
                                            "expected a string";
    }

    void argumentErrors()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(QString, text);
        const BridgeAnswer a = call(command, args);
        QVERIFY(!a.ok);
        QCOMPARE(a.error, text);
    }

    // Calls sent without waiting run in call order, and the main thread keeps serving meanwhile.
    void callsRunInOrderOffTheMainThread()
    {
        QList<BridgeAnswer> answers;
        auto collect = [&](const BridgeAnswer& a) { answers << a; };
        // Calls are queued without waiting, so the answers list fills only as the worker finishes
        // each job.
        for (int i = 0; i < 5; ++i)
            m_bridge->invoke(
                QStringLiteral("secret_set"), { { "key", "order" }, { "value", QString::number(i) } }, collect);
        m_bridge->invoke(QStringLiteral("secret_get"), { { "key", "order" } }, collect);
        m_bridge->invoke(QStringLiteral("secret_delete"), { { "key", "order" } }, collect);
        m_bridge->invoke(QStringLiteral("secret_get"), { { "key", "order" } }, collect);
        // Nothing has been answered synchronously inside invoke; answers arrive only once the
        // event loop runs.
        QVERIFY(answers.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 8, 10'000);
        // Index 5 is the first get, after five sets with values 0 to 4; it sees "4", so the sets
        // ran in call order.
        QCOMPARE(answers.at(5).value.toString(), QStringLiteral("4"));
        // Index 7 is the get after the delete at index 6, so the key is gone.
        QVERIFY(answers.at(7).ok);
        QVERIFY(answers.at(7).value.isNull());
    }

    // Jobs still queued when the bridge goes away finish first; no answer arrives afterwards.
    void bridgeDestroyedWithCallsInFlight()
    {
        int answers = 0;
        for (int i = 0; i < 3; ++i)
            m_bridge->invoke(QStringLiteral("secret_set"), { { "key", "late" }, { "value", "x" } },
                [&](const BridgeAnswer&) { ++answers; });
        // Destroying the bridge while three sets are queued must still answer each caller exactly
        // once.
        m_bridge.reset();
        // Nobody is left waiting: each call is answered once, at the latest when the bridge goes.
        QTest::qWait(50);
        QCOMPARE(answers, 3);
        // The queued sets really reached the backend, which outlives the bridge and is read
        // directly here.
        QCOMPARE(m_backend->read(QStringLiteral("late")).value, std::optional<QString>(QStringLiteral("x")));
        QVERIFY(!m_backend->remove(QStringLiteral("late")));
    }

private:
    // Waits for the answer of one command on the current bridge through test::callSync.
    BridgeAnswer call(const QString& command, const QJsonObject& args)
    {
        return test::callSync(*m_bridge, command, args);
    }

    std::unique_ptr<SecretBackend> m_backend;
    // Kept in a unique_ptr so a test can destroy the bridge while calls are still in flight.
    std::unique_ptr<HostBridge> m_bridge;
};

QTEST_GUILESS_MAIN(TestSecretCommands)
#include "TestSecretCommands.moc"
