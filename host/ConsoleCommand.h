#pragma once

#include "host/CommandLine.h"
#include "host/InstanceMessage.h"

#include <optional>

namespace dorvik {

// A start with a command (`dorvik --status`, `--toggle`, …) first looks for the running program with
// a QCoreApplication only, so that it works from a console without a display: the session bus or
// the socket in the runtime folder is all it needs. Prints the running program's answer and gives
// the exit status; nullopt when no program runs and this process is to become it (never for
// `--status`, which prints "Dorvik is not running" instead).
[[nodiscard]] std::optional<int> handToRunningProgram(int& argc, char** argv, ProgramCommand command);

class AppCommands;

// The running program's side: carries out the arguments of a later start through `commands`. A plain
// start brings the window forward; arguments that are no command of this program are refused.
void serveHandOver(AppCommands* commands, const QStringList& arguments, InstanceAnswer answer);

// Prints a reply on standard output, a line of its own; nothing for an empty one.
void printReply(const QString& reply);

// What `--status` prints when no program runs.
[[nodiscard]] QString notRunningText();

} // namespace dorvik
