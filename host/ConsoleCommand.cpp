/*
 * Connects a later start of the program with the one already running. In the starting process,
 * handToRunningProgram sends its arguments through SingleInstance and turns the outcome into an
 * exit status. In the running process, serveHandOver parses those arguments again and passes the
 * command to AppCommands, whose reply travels back to be printed by printReply.
 */
#include "host/ConsoleCommand.h"

#include "host/AppCommands.h"
#include "host/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace dorvik {

QString notRunningText()
{
    return QStringLiteral("Dorvik is not running");
}

void printReply(const QString& reply)
{
    if (reply.isEmpty())
        return;
    std::printf("%s\n", qPrintable(reply));
    std::fflush(stdout);
}

void serveHandOver(AppCommands* commands, const QStringList& arguments, InstanceAnswer answer)
{
    // The program's name goes back in front because parse expects argv's shape, and the sender
    // dropped it with mid(1).
    const CommandLine request = CommandLine::parse(QStringList { QStringLiteral("dorvik") } + arguments);
    if (request.action != CommandLine::Action::Run) {
        // Refusals go back with the flag set to true, while replies from AppCommands go back with
        // false.
        answer({ QStringLiteral("not a command of this program"), true });
        return;
    }
    if (!commands) {
        answer({ QStringLiteral("the program is ending"), true });
        return;
    }
    commands->run(request.command, [answer = std::move(answer)](const QString& reply) { answer({ reply, false }); });
}

std::optional<int> handToRunningProgram(int& argc, char** argv, ProgramCommand command)
{
    const QCoreApplication app(argc, argv);
    SingleInstance instance;
    const SingleInstance::Outcome outcome = instance.handOver(QCoreApplication::arguments().mid(1));
    switch (outcome.role) {
    case SingleInstance::Role::HandedOver:
        printReply(outcome.reply);
        return 0;
    case SingleInstance::Role::Absent:
        // With any command other than --status, nullopt lets this process go on and become the
        // running program.
        if (command != ProgramCommand::Status)
            return std::nullopt;
        printReply(notRunningText());
        return 0;
    case SingleInstance::Role::Unguarded:
        // Nothing to reach a program by, so none can be guarded either: a start runs unguarded.
        if (command != ProgramCommand::Status)
            return std::nullopt;
        std::fprintf(stderr, "Dorvik cannot be reached: %s\n", qPrintable(outcome.error));
        return 1;
    case SingleInstance::Role::Failed:
    case SingleInstance::Role::Running:
        break;
    }
    // Failed and Running both end here with status 1 and the error text.
    std::fprintf(stderr, "Dorvik is already running, but the hand-over failed: %s\n", qPrintable(outcome.error));
    return 1;
}

} // namespace dorvik
