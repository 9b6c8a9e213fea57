#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace dorvik {

// What a start of the program asks the running program to do (`dorvik --toggle`, …). None is a
// plain start: the window comes forward.
enum class ProgramCommand { None, Show, Toggle, Start, Stop, Status };

// The command's name as it travels between the host and the user interface layer ("toggle", …);
// empty for None.
[[nodiscard]] QString programCommandName(ProgramCommand command);
[[nodiscard]] std::optional<ProgramCommand> programCommandNamed(const QString& name);

// The program's command line, read before any application object exists.
struct CommandLine {
    enum class Action {
        Run, // start the program, or hand `command` to the running one
        Help, // print `text` on standard output and end with 0
        Version, // likewise
        Error, // print `text` on standard error and end with 2
    };

    Action action = Action::Run;
    ProgramCommand command = ProgramCommand::None;
    QString text;

    // `arguments` begins with the program's name, as argv does. Qt's own options (-platform xcb,
    // -style …) are passed over: the application object reads them later.
    [[nodiscard]] static CommandLine parse(const QStringList& arguments);
};

// `arguments` (without the program's name) less the commands: what a restart passes on, since a
// command is done once.
[[nodiscard]] QStringList withoutProgramCommands(const QStringList& arguments);

} // namespace dorvik
