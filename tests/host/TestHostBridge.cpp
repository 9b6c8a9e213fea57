/*
 * Exercises HostBridge on its own, with a few small commands registered in init. The tests cover
 * argument checking and its exact error texts, the permission check, results, asynchronous
 * replies, teardown with calls still pending, and event broadcast. Every test gets a fresh bridge.
 * Answers arrive through callbacks that never run inside invoke: test::callSync waits for them,
 * while the tests that call invoke directly watch the order and timing of those callbacks.
 */
#include "dorvik/Version.h"
#include "host/HostBridge.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QTest>

using namespace dorvik;

class TestHostBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_bridge = std::make_unique<HostBridge>();
        // requireU64 rejects negative and fractional numbers, as the rejection rows show. The cast
        // to qint64 only serves to build the JSON result.
        m_bridge->registerCommand(QStringLiteral("echo_threshold"), [](const CommandArgs& a) {
            return QJsonValue(static_cast<qint64>(a.requireU64(QStringLiteral("thresholdSeconds"))));
        });
        m_bridge->registerCommand(QStringLiteral("flag"),
            [](const CommandArgs& a) { return QJsonValue(a.requireBool(QStringLiteral("running"))); });
        m_bridge->registerCommand(QStringLiteral("get"),
            [](const CommandArgs& a) { return QJsonValue(a.requireString(QStringLiteral("key"))); });
        m_bridge->registerCommand(QStringLiteral("fails"),
            [](const CommandArgs&) -> QJsonValue { throw CommandError { QStringLiteral("it broke") }; });
        m_bridge->registerCommand(QStringLiteral("plugin:app|version"),
            [](const CommandArgs&) { return QJsonValue(QString::fromLatin1(build::version)); });
    }

    void rejections_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("text");

        QTest::newRow("missing key") << "get" << QJsonObject {} << "command get missing required key key";
        // A null value counts as missing and gives the same text as an absent key.
        QTest::newRow("null is missing") << "get" << QJsonObject { { "key", QJsonValue::Null } }
                                         << "command get missing required key key";
        QTest::newRow("string for bool") << "flag" << QJsonObject { { "running", "yes" } }
                                         << "invalid args `running` for command `flag`: invalid type: string \"yes\", "
                                            "expected a boolean";
        QTest::newRow("negative u64") << "echo_threshold" << QJsonObject { { "thresholdSeconds", -1 } }
                                      << "invalid args `thresholdSeconds` for command `echo_threshold`: invalid value: "
                                         "integer `-1`, expected u64";
        QTest::newRow("fractional u64") << "echo_threshold" << QJsonObject { { "thresholdSeconds", 1.5 } }
                                        << "invalid args `thresholdSeconds` for command `echo_threshold`: invalid "
                                           "type: floating point `1.5`, expected u64";
        QTest::newRow("unknown command") << "nope" << QJsonObject {} << "Command nope not found";
        // Two separate checks show here: a name outside the permission set is refused as "not
        // allowed by ACL", while one that is allowed but never registered gets "not found".
        QTest::newRow("outside the permission set")
            << "plugin:shell|open" << QJsonObject {} << "Command plugin:shell|open not allowed by ACL";
        QTest::newRow("allowed but not provided")
            << "plugin:window|theme" << QJsonObject {} << "Command plugin:window|theme not found";
        QTest::newRow("body failure") << "fails" << QJsonObject {} << "it broke";
        // Command names are compared case-sensitively, so "Get" does not reach "get".
        QTest::newRow("case matters") << "Get" << QJsonObject { { "key", "k" } } << "Command Get not found";
    }

    void rejections()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(QString, text);
        const BridgeAnswer answer = test::callSync(*m_bridge, command, args);
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, text);
    }

    void resultsAndUnknownMembers()
    {
        // Members the command does not ask for, such as "extra", are ignored rather than rejected.
        BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("get"), { { "key", "session" }, { "extra", 1 } });
        QVERIFY(a.ok);
        QCOMPARE(a.value.toString(), QStringLiteral("session"));
        a = test::callSync(*m_bridge, QStringLiteral("echo_threshold"), { { "thresholdSeconds", 600 } });
        QCOMPARE(a.value.toInteger(), 600);
        a = test::callSync(*m_bridge, QStringLiteral("plugin:app|version"));
        QCOMPARE(a.value.toString(), QString::fromLatin1(build::version));
    }

    void answersAreNeverSynchronous()
    {
        bool answered = false;
        // The callback must not have run when invoke returns. It only runs once the event loop
        // gets control.
        m_bridge->invoke(QStringLiteral("get"), { { "key", "k" } }, [&](const BridgeAnswer&) { answered = true; });
        QVERIFY(!answered);
        QTRY_VERIFY(answered);
    }

    void asyncCommandAnswersOnceAndNeverHangs()
    {
        std::optional<CommandReply> kept;
        // The handler keeps a copy of the reply. Resolving through that copy answers the caller,
        // so copies share one answer.
        m_bridge->registerAsyncCommand(QStringLiteral("later"), [&](const CommandArgs&, CommandReply r) { kept = r; });
        // This handler drops its reply without answering. The caller must still get a rejection
        // instead of waiting forever.
        m_bridge->registerAsyncCommand(QStringLiteral("dropped"), [](const CommandArgs&, CommandReply) {});

        int answers = 0;
        BridgeAnswer last;
        m_bridge->invoke(QStringLiteral("later"), {}, [&](const BridgeAnswer& a) { ++answers, last = a; });
        // The 20 ms wait shows that nothing answers while the kept reply is still pending.
        QTest::qWait(20);
        QCOMPARE(answers, 0);
        // Only the first answer counts. The later reject and the release of the last copy must not
        // add a second callback.
        kept->resolve(QJsonValue(7));
        kept->reject(QStringLiteral("too late"));
        kept.reset();
        QTRY_COMPARE(answers, 1);
        QTest::qWait(20);
        QCOMPARE(answers, 1);
        QCOMPARE(last.value.toInt(), 7);

        const BridgeAnswer dropped = test::callSync(*m_bridge, QStringLiteral("dropped"));
        QVERIFY(!dropped.ok);
    }

    // Calls made just before the program ends (from destructors, at quit) still get their answers,
    // so that nothing waiting on them is left behind.
    void everyCallIsAnsweredWhenTheBridgeGoes()
    {
        std::optional<CommandReply> kept;
        m_bridge->registerAsyncCommand(QStringLiteral("later"), [&](const CommandArgs&, CommandReply r) { kept = r; });
        QStringList answers;
        // Builds a callback that records the call's name and whether it was answered ok or
        // rejected.
        auto note = [&](const QString& name) {
            return [&answers, name](const BridgeAnswer& a) { answers << name + (a.ok ? "=ok" : "=rejected"); };
        };
        HostBridge* bridge = m_bridge.get();
        // This callback calls the bridge again while the bridge is being destroyed, and that
        // nested call must be answered too.
        m_bridge->invoke(QStringLiteral("get"), { { "key", "k" } }, [&, bridge](const BridgeAnswer&) {
            answers << QStringLiteral("get=ok");
            // A caller resumed at teardown that calls again is answered too.
            bridge->invoke(QStringLiteral("get"), { { "key", "k" } }, note(QStringLiteral("again")));
        });
        m_bridge->invoke(QStringLiteral("nope"), {}, note(QStringLiteral("nope")));
        m_bridge->invoke(QStringLiteral("later"), {}, note(QStringLiteral("later")));
        QVERIFY(answers.isEmpty());

        // Destroying the bridge answers the pending calls in order: get succeeds, nope is
        // rejected, and the nested get made during teardown is rejected. "later" stays open while
        // its reply is held.
        m_bridge.reset();
        QCOMPARE(answers, (QStringList { "get=ok", "nope=rejected", "again=rejected" }));
        // The reply held by the handler can still answer after the bridge is gone, and its
        // callback then runs.
        kept->resolve(QJsonValue(1));
        QCOMPARE(answers.last(), QStringLiteral("later=ok"));
    }

    void eventsBroadcastWithoutReplay()
    {
        QList<QJsonValue> first, second;
        // This is emitted before anyone listens, so it must not be replayed to the listeners added
        // next.
        m_bridge->emitEvent(QStringLiteral("tray:continue"), QJsonValue(1));
        auto a = m_bridge->listen(QStringLiteral("tray:continue"), [&](const QJsonValue& v) { first << v; });
        auto b = m_bridge->listen(QStringLiteral("tray:continue"), [&](const QJsonValue& v) { second << v; });
        // A listener on another event name. If it ran, events would be leaking across names.
        auto other
            = m_bridge->listen(QStringLiteral("idle:returned"), [&](const QJsonValue&) { QFAIL("wrong event"); });
        m_bridge->emitEvent(QStringLiteral("tray:continue"), QJsonValue(42));
        QCOMPARE(first, QList<QJsonValue> { QJsonValue(42) });
        QCOMPARE(second, QList<QJsonValue> { QJsonValue(42) });

        // Resetting b's subscription stops only b. The next event reaches first but not second.
        b.reset();
        m_bridge->emitEvent(QStringLiteral("tray:continue"), QJsonValue(43));
        QCOMPARE(first.size(), 2);
        QCOMPARE(second.size(), 1);
    }

    void subscriptionOutlivingTheBridgeIsHarmless()
    {
        // The subscription handle may outlive the bridge, and afterwards it reports itself
        // inactive.
        auto sub = m_bridge->listen(QStringLiteral("x"), [](const QJsonValue&) {});
        m_bridge.reset();
        QVERIFY(!sub.isActive());
    }

private:
    std::unique_ptr<HostBridge> m_bridge;
};

QTEST_GUILESS_MAIN(TestHostBridge)
#include "TestHostBridge.moc"
