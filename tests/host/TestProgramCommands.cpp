// The program's command line (read before any application object exists) and the host's side of the
// commands that later starts hand to the running program, driven through the bridge as the user
// interface layer drives it.
#include "dorvik/Version.h"
#include "host/AppCommands.h"
#include "host/CommandLine.h"
#include "host/HostBridge.h"

#include <QJsonObject>
#include <QTest>

#include <optional>

using namespace dorvik;
using Action = CommandLine::Action;

Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(dorvik::ProgramCommand)

namespace {

// One caller's view of a request: the reply once it came.
struct Caller {
    std::shared_ptr<std::optional<QString>> reply = std::make_shared<std::optional<QString>>();
    AppCommands::Answer answer()
    {
        return [reply = reply](const QString& text) {
            QVERIFY2(!reply->has_value(), "answered twice");
            *reply = text;
        };
    }
};

// Calls a host command and waits for its answer.
BridgeAnswer call(HostBridge& bridge, const QString& command, const QJsonObject& args)
{
    std::optional<BridgeAnswer> answer;
    bridge.invoke(command, args, [&answer](const BridgeAnswer& a) { answer = a; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10'000))
        return BridgeAnswer::rejected(QStringLiteral("no answer"));
    return *answer;
}

} // namespace

class TestProgramCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<ProgramCommand>("command");
        QTest::addColumn<QString>("text"); // a part of the printed text

        const auto row
            = [](const char* name, QStringList arguments, Action action, ProgramCommand command,
                  const QString& text = {}) { QTest::newRow(name) << arguments << action << command << text; };
        row("plain start", {}, Action::Run, ProgramCommand::None);
        row("toggle", { "--toggle" }, Action::Run, ProgramCommand::Toggle);
        row("start", { "--start" }, Action::Run, ProgramCommand::Start);
        row("stop", { "--stop" }, Action::Run, ProgramCommand::Stop);
        row("show", { "--show" }, Action::Run, ProgramCommand::Show);
        row("status", { "--status" }, Action::Run, ProgramCommand::Status);
        row("one dash", { "-toggle" }, Action::Run, ProgramCommand::Toggle);
        row("twice the same", { "--stop", "--stop" }, Action::Run, ProgramCommand::Stop);
        row("Qt's options pass", { "-platform", "xcb", "--style=fusion", "-reverse", "--status" }, Action::Run,
            ProgramCommand::Status);
        row("help", { "--help" }, Action::Help, ProgramCommand::None, "--toggle");
        row("short help", { "-h" }, Action::Help, ProgramCommand::None, "Usage: dorvik");
        row("version", { "--version" }, Action::Version, ProgramCommand::None,
            QStringLiteral("Dorvik ") + QString::fromLatin1(build::version));
        row("help wins", { "--toggle", "--help" }, Action::Help, ProgramCommand::None, "--status");
        row("unknown option", { "--tgogle" }, Action::Error, ProgramCommand::None, "Unknown option 'tgogle'.");
        row("two commands", { "--start", "--stop" }, Action::Error, ProgramCommand::None, "only one of");
        row("an argument", { "report.txt" }, Action::Error, ProgramCommand::None, "Unexpected argument 'report.txt'");
        row("after --", { "--", "--toggle" }, Action::Error, ProgramCommand::None, "Unexpected argument '--toggle'");
        row("a value for a flag", { "--toggle=now" }, Action::Error, ProgramCommand::None, "toggle");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(ProgramCommand, command);
        QFETCH(QString, text);
        const CommandLine line = CommandLine::parse(QStringList { QStringLiteral("/usr/bin/dorvik") } + arguments);
        QCOMPARE(line.action, action);
        QCOMPARE(line.command, command);
        QVERIFY2(line.text.contains(text), qPrintable(line.text));
        if (action == Action::Error)
            QVERIFY(line.text.contains(QLatin1StringView("Try 'dorvik --help'")));
    }

    // A restart must not do a start's command a second time.
    void restartLeavesCommandsOut()
    {
        QCOMPARE(withoutProgramCommands({ "--toggle", "-platform", "xcb", "-stop", "--status" }),
            QStringList({ "-platform", "xcb" }));
        for (const QString name : { "toggle", "start", "stop", "show", "status" })
            QCOMPARE(programCommandName(*programCommandNamed(name)), name);
        QVERIFY(!programCommandNamed(QStringLiteral("quit")));
    }

    // A plain start and --show bring the window forward; --status answers at once with the line the
    // user interface layer gave last ("Starting" before it gave one).
    void showAndStatusAnswerAtOnce()
    {
        HostBridge bridge;
        int shown = 0;
        AppCommands commands(
            bridge, [&shown] { ++shown; }, std::chrono::seconds(10));
        int raised = 0;
        const BridgeSubscription listening
            = bridge.listen(QStringLiteral("app:command"), [&raised](const QJsonValue&) { ++raised; });

        for (ProgramCommand command : { ProgramCommand::None, ProgramCommand::Show }) {
            Caller caller;
            commands.run(command, caller.answer());
            QCOMPARE(*caller.reply, std::optional<QString>(QString()));
        }
        QCOMPARE(shown, 2);

        Caller before;
        commands.run(ProgramCommand::Status, before.answer());
        QCOMPARE(*before.reply, std::optional<QString>(QStringLiteral("Starting")));
        QVERIFY(
            call(bridge, QStringLiteral("app_set_status"), { { "status", "Running 1:05 — Writing the report" } }).ok);
        Caller after;
        commands.run(ProgramCommand::Status, after.answer());
        QCOMPARE(*after.reply, std::optional<QString>(QStringLiteral("Running 1:05 — Writing the report")));
        QCOMPARE(raised, 0);
    }

    // Toggle, start and stop go to the user interface layer with an id; its answer reaches the caller,
    // once. An answer that does not come in time gives the caller a reply saying so, and a late one
    // is dropped.
    void timerCommandsWaitForTheAnswer()
    {
        HostBridge bridge;
        AppCommands commands(bridge, {}, std::chrono::milliseconds(400));
        QList<QJsonObject> raised;
        const BridgeSubscription listening = bridge.listen(
            QStringLiteral("app:command"), [&raised](const QJsonValue& payload) { raised << payload.toObject(); });

        Caller toggle;
        commands.run(ProgramCommand::Toggle, toggle.answer());
        Caller stop;
        commands.run(ProgramCommand::Stop, stop.answer());
        QCOMPARE(raised.size(), 2);
        QCOMPARE(raised.at(0).value("command").toString(), QStringLiteral("toggle"));
        QCOMPARE(raised.at(1).value("command").toString(), QStringLiteral("stop"));
        const qint64 toggleId = raised.at(0).value("id").toInteger();
        QVERIFY(toggleId != raised.at(1).value("id").toInteger());

        QVERIFY(
            call(bridge, QStringLiteral("app_command_done"), { { "id", toggleId }, { "reply", "Timer started" } }).ok);
        QCOMPARE(*toggle.reply, std::optional<QString>(QStringLiteral("Timer started")));
        QVERIFY(!stop.reply->has_value());

        // No answer for the stop: the caller hears so in time.
        QTRY_VERIFY_WITH_TIMEOUT(stop.reply->has_value(), 10'000);
        QCOMPARE(**stop.reply, commands.noAnswerText());
        QVERIFY(stop.reply->value().contains(QLatin1StringView("did not answer within 1 s")));
        QCOMPARE(commands.pendingCount(), 0);
        // Late, and for the toggle a second time: dropped (the caller would fail on a second answer).
        QVERIFY(call(bridge, QStringLiteral("app_command_done"),
            { { "id", raised.at(1).value("id") }, { "reply", "Timer stopped" } })
                    .ok);
        QVERIFY(call(bridge, QStringLiteral("app_command_done"), { { "id", toggleId }, { "reply", "again" } }).ok);
    }

    // What the user interface layer sends is checked and bounded.
    void textsAreChecked_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("rejection");
        const QString tooLong(AppCommands::maxTextLength + 1, QLatin1Char('x'));
        QTest::newRow("status missing") << "app_set_status" << QJsonObject {}
                                        << "command app_set_status missing required key status";
        QTest::newRow("status not a text")
            << "app_set_status" << QJsonObject { { "status", 5 } }
            << "invalid args `status` for command `app_set_status`: invalid type: integer `5`, expected a string";
        QTest::newRow("status too long")
            << "app_set_status" << QJsonObject { { "status", tooLong } }
            << "invalid args `status` for command `app_set_status`: longer than 500 characters";
        QTest::newRow("reply too long")
            << "app_command_done" << QJsonObject { { "id", 1 }, { "reply", tooLong } }
            << "invalid args `reply` for command `app_command_done`: longer than 500 characters";
        QTest::newRow("negative id")
            << "app_command_done" << QJsonObject { { "id", -1 }, { "reply", "" } }
            << "invalid args `id` for command `app_command_done`: invalid value: integer `-1`, expected u64";
    }
    void textsAreChecked()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(QString, rejection);
        HostBridge bridge;
        AppCommands commands(bridge, {}, std::chrono::seconds(10));
        const BridgeAnswer answer = call(bridge, command, args);
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, rejection);
        QCOMPARE(commands.status(), AppCommands::startingText());
    }

    // Requests waiting for the user interface layer are bounded in number, and all are answered when
    // the program ends.
    void pendingAreBoundedAndAnsweredAtTheEnd()
    {
        HostBridge bridge;
        QList<Caller> callers;
        {
            AppCommands commands(bridge, {}, std::chrono::minutes(10));
            for (int i = 0; i <= AppCommands::maxPending; ++i) {
                callers.append(Caller {});
                commands.run(ProgramCommand::Toggle, callers.last().answer());
            }
            QCOMPARE(commands.pendingCount(), AppCommands::maxPending);
            QVERIFY(callers.last().reply->value().startsWith(QLatin1StringView("Too many requests")));
        }
        for (const Caller& caller : callers)
            QVERIFY(caller.reply->has_value());
        QCOMPARE(**callers.first().reply, QStringLiteral("Dorvik is ending; the request was not carried out"));
    }
};

QTEST_GUILESS_MAIN(TestProgramCommands)
#include "TestProgramCommands.moc"
