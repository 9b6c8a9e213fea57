/*
 * Drives HostApi against a real HostBridge. init registers handlers that record each call's
 * command name and argument object and answer null, plus secret_get, which answers by key, and
 * plugin:app|version. The tests compare the recorded calls, the decoded answers, rejections caught
 * as HostRejection, and event subscriptions that decode payloads and drop malformed ones with a
 * warning. capture and rejectionOf await a task that may throw and pump the event loop until it
 * settles either way.
 */
#include "dorvik/Version.h"
#include "host/HostBridge.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"

#include <QJsonArray>
#include <QTest>

using namespace dorvik;

namespace {

// QCoro::waitFor never returns from a task that throws; this waits for either outcome.
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<QString>& rejection, bool& done)
{
    // Only HostRejection is caught. Any other exception leaves the coroutine without setting done.
    try {
        co_await std::move(task);
    } catch (const HostRejection& r) {
        rejection = r.text;
    }
    // Reached both after a normal result and after a caught rejection, so the waiter can stop in
    // either case.
    done = true;
}

template <typename T> std::optional<QString> rejectionOf(QCoro::Task<T> task)
{
    std::optional<QString> rejection;
    bool done = false;
    // The returned task is not awaited. qWaitFor below spins the event loop until done turns true.
    capture(std::move(task), rejection, done);
    // If neither outcome arrives within 5 seconds, qFatal ends the whole run.
    if (!QTest::qWaitFor([&] { return done; }, 5'000))
        qFatal("no answer");
    // nullopt means the task resolved without a rejection.
    return rejection;
}

} // namespace

// HostApi against the real host-side bridge: every call is checked on the wire (command name and
// argument object), answers and rejections come back through the same dispatcher the host uses.
class TestHostApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_bridge = std::make_unique<HostBridge>();
        m_calls.clear();
        // Commands whose handlers only record the call and answer null.
        const QStringList recorded { QStringLiteral("secret_set"), QStringLiteral("secret_delete"),
            QStringLiteral("tray_set_state"), QStringLiteral("idle_watch_set"), QStringLiteral("set_dock_visible"),
            QStringLiteral("plugin:window|minimize"), QStringLiteral("plugin:window|close"),
            QStringLiteral("plugin:window|show"), QStringLiteral("plugin:window|unminimize"),
            QStringLiteral("plugin:window|set_focus"), QStringLiteral("plugin:window|start_dragging") };
        for (const QString& name : recorded) {
            m_bridge->registerCommand(name, [this](const CommandArgs& args) {
                // raw() is the whole argument object, stored so the test can compare it key by
                // key.
                m_calls.append({ args.command(), args.raw() });
                return QJsonValue(QJsonValue::Null);
            });
        }
        // Key "broken" throws, "session" answers a stored JSON string, and any other key answers a
        // default QJsonValue, which is null. secretGet turns that null into an empty optional.
        m_bridge->registerCommand(QStringLiteral("secret_get"), [](const CommandArgs& args) -> QJsonValue {
            const QString key = args.requireString(QStringLiteral("key"));
            if (key == QLatin1StringView("broken"))
                throw CommandError { QStringLiteral("Secret Service error: no keyring") };
            return key == QLatin1StringView("session") ? QJsonValue(QStringLiteral("{\"userId\":7}")) : QJsonValue();
        });
        m_bridge->registerCommand(QStringLiteral("plugin:app|version"),
            [](const CommandArgs&) { return QJsonValue(QString::fromLatin1(build::version)); });
        m_api = std::make_unique<HostApi>(*m_bridge);
    }

    void commandsCarryTheirArguments()
    {
        HostApi& api = *m_api;
        QCoro::waitFor(api.secretSet(QStringLiteral("session"), QStringLiteral("{}")));
        QCoro::waitFor(api.secretDelete(QStringLiteral("session")));
        QCoro::waitFor(api.traySetState({ true, QStringLiteral("Writing"), QStringLiteral("0:12:00"),
            { { 42, QStringLiteral("Review") }, { 7, QStringLiteral("Standup") } } }));
        // With title and status unset, the recorded arguments carry only running and an empty
        // recent array, as the expected list shows.
        QCoro::waitFor(api.traySetState({ false, std::nullopt, std::nullopt, {} }));
        QCoro::waitFor(api.idleWatchSet(600));
        // Zero is sent as is, as thresholdSeconds 0.
        QCoro::waitFor(api.idleWatchSet(0));
        QCoro::waitFor(api.setDockVisible(false));
        QCoro::waitFor(api.minimizeWindow());
        QCoro::waitFor(api.closeWindow());
        QCoro::waitFor(api.showWindow());
        QCoro::waitFor(api.unminimizeWindow());
        QCoro::waitFor(api.focusWindow());
        QCoro::waitFor(api.startDragging());

        const QJsonArray recent { QJsonObject { { "id", 42 }, { "label", "Review" } },
            QJsonObject { { "id", 7 }, { "label", "Standup" } } };
        const QList<Call> expected {
            { "secret_set", { { "key", "session" }, { "value", "{}" } } },
            { "secret_delete", { { "key", "session" } } },
            { "tray_set_state",
                { { "running", true }, { "title", "Writing" }, { "status", "0:12:00" }, { "recent", recent } } },
            { "tray_set_state", { { "running", false }, { "recent", QJsonArray() } } },
            { "idle_watch_set", { { "thresholdSeconds", 600 } } },
            { "idle_watch_set", { { "thresholdSeconds", 0 } } },
            { "set_dock_visible", { { "visible", false } } },
            { "plugin:window|minimize", {} },
            { "plugin:window|close", {} },
            { "plugin:window|show", {} },
            { "plugin:window|unminimize", {} },
            { "plugin:window|set_focus", {} },
            { "plugin:window|start_dragging", {} },
        };
        // Comparing the counts first catches missing or extra calls. The loop then stops at the
        // first call whose name or arguments differ.
        QCOMPARE(m_calls.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(m_calls.at(i).command, expected.at(i).command);
            QCOMPARE(m_calls.at(i).args, expected.at(i).args);
        }
    }

    void answers()
    {
        // value_or turns a missing value into an empty string, so the compare fails instead of
        // throwing.
        QCOMPARE(QCoro::waitFor(m_api->secretGet(QStringLiteral("session"))).value_or(QString()),
            QStringLiteral("{\"userId\":7}"));
        QVERIFY(!QCoro::waitFor(m_api->secretGet(QStringLiteral("never-stored"))).has_value());
        QCOMPARE(QCoro::waitFor(m_api->appVersion()), QString::fromLatin1(build::version));
    }

    void rejectionsArriveAsHostRejection_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("body failure") << 0 << "Secret Service error: no keyring";
        // The bare bridge has no minimize handler, so the text is the bridge's own not-found
        // message.
        QTest::newRow("command the host lacks") << 1 << "Command plugin:window|minimize not found";
    }

    void rejectionsArriveAsHostRejection()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        // Only secret_get is registered here, and it always throws.
        HostBridge bare;
        bare.registerCommand(QStringLiteral("secret_get"), [](const CommandArgs&) -> QJsonValue {
            throw CommandError { QStringLiteral("Secret Service error: no keyring") };
        });
        HostApi api(bare);
        const std::optional<QString> rejection
            = which == 0 ? rejectionOf(api.secretGet(QStringLiteral("session"))) : rejectionOf(api.minimizeWindow());
        // A task that resolved shows up as "(resolved)" and fails the compare.
        QCOMPARE(rejection.value_or(QStringLiteral("(resolved)")), text);
    }

    void events()
    {
        QStringList logged;
        // Log lines are captured in logged. The previous sink is restored at the end of the test.
        const Log::Sink previous = Log::setSink([&](Log::Level, const QString& line) { logged.append(line); });

        int startStops = 0;
        QList<qint64> continued;
        QList<std::pair<qint64, qint64>> returns;
        BridgeSubscription a = m_api->onTrayStartStop([&] { ++startStops; });
        BridgeSubscription b = m_api->onTrayContinue([&](qint64 id) { continued.append(id); });
        BridgeSubscription c = m_api->onIdleReturned([&](IdleReturn r) {
            returns.append({ r.idleStartedAtMs, r.returnedAtMs });
        });

        m_bridge->emitEvent(QStringLiteral("tray:start-stop"), QJsonValue::Null);
        m_bridge->emitEvent(QStringLiteral("tray:continue"), 42);
        // A string is dropped even when it holds digits. Zero is dropped too, while 42 passes.
        m_bridge->emitEvent(QStringLiteral("tray:continue"), QStringLiteral("42")); // dropped
        m_bridge->emitEvent(QStringLiteral("tray:continue"), 0); // dropped
        m_bridge->emitEvent(QStringLiteral("tray:continue"), 9007199254740991LL);
        m_bridge->emitEvent(QStringLiteral("idle:returned"),
            QJsonObject { { "idleStartedAtMs", 1700000000000LL }, { "returnedAtMs", 1700000600000LL } });
        // This payload lacks returnedAtMs, so it is dropped.
        m_bridge->emitEvent(QStringLiteral("idle:returned"), QJsonObject { { "idleStartedAtMs", 1 } }); // dropped

        QCOMPARE(startStops, 1);
        QCOMPARE(continued, (QList<qint64> { 42, 9007199254740991LL }));
        QCOMPARE(returns, (QList<std::pair<qint64, qint64>> { { 1700000000000LL, 1700000600000LL } }));
        // Three payloads were dropped, and each dropped payload logged one warning. The first
        // shows the format.
        QCOMPARE(logged.size(), 3);
        QCOMPARE(logged.at(0), QStringLiteral("[ui:warning] Ignored tray:continue with payload \"42\""));

        // A subscription that is gone hears nothing more.
        a.reset();
        b = BridgeSubscription();
        m_bridge->emitEvent(QStringLiteral("tray:start-stop"), QJsonValue::Null);
        m_bridge->emitEvent(QStringLiteral("tray:continue"), 5);
        QCOMPARE(startStops, 1);
        QCOMPARE(continued.size(), 2);
        Log::setSink(previous);
    }

private:
    // One recorded call: the command name and its full argument object.
    struct Call {
        QString command;
        QJsonObject args;
    };
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<HostApi> m_api;
    QList<Call> m_calls;
};

QTEST_GUILESS_MAIN(TestHostApi)
#include "TestHostApi.moc"
