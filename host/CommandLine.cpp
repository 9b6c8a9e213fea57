/*
 * Turns the program's arguments into a CommandLine. Qt's own window-system options are removed
 * first, then QCommandLineParser reads help, version and the five program-command options built
 * from commandNames. Help and version take precedence over any command, a positional argument is
 * an error, and at most one distinct program command may be given. programCommandName,
 * programCommandNamed and withoutProgramCommands all use the same table to map between the enum
 * and the option names.
 */
#include "host/CommandLine.h"

#include "host/AppIdentity.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <utility>

namespace dorvik {
namespace {

// The order here is the order in which parse() checks the commands, and it supplies both the
// option names and the text of the app:command event.
constexpr std::array<std::pair<ProgramCommand, QLatin1StringView>, 5> commandNames { {
    { ProgramCommand::Toggle, QLatin1StringView("toggle") },
    { ProgramCommand::Start, QLatin1StringView("start") },
    { ProgramCommand::Stop, QLatin1StringView("stop") },
    { ProgramCommand::Show, QLatin1StringView("show") },
    { ProgramCommand::Status, QLatin1StringView("status") },
} };

// Options that QGuiApplication and QApplication take out of the command line themselves, with a
// value and without one. Either may be written with one dash or two, the value also after "=".
constexpr std::array<QLatin1StringView, 12> qtValueOptions { QLatin1StringView("platform"),
    QLatin1StringView("platformpluginpath"), QLatin1StringView("platformtheme"), QLatin1StringView("plugin"),
    QLatin1StringView("qwindowgeometry"), QLatin1StringView("qwindowicon"), QLatin1StringView("qwindowtitle"),
    QLatin1StringView("session"), QLatin1StringView("display"), QLatin1StringView("style"),
    QLatin1StringView("stylesheet"), QLatin1StringView("name") };
constexpr std::array<QLatin1StringView, 4> qtFlagOptions { QLatin1StringView("reverse"),
    QLatin1StringView("widgetcount"), QLatin1StringView("nograb"), QLatin1StringView("dograb") };

// The arguments after the program's name less Qt's own options.
QStringList withoutQtOptions(const QStringList& arguments)
{
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Everything from a bare "--" on is kept as it stands, so Qt option names after it stay
        // ordinary arguments.
        if (argument == QLatin1StringView("--")) {
            out += arguments.mid(i);
            break;
        }
        QStringView name(argument);
        // A word without a leading dash, or a lone "-", is kept as a positional argument.
        if (!name.startsWith(QLatin1Char('-')) || name.size() < 2) {
            out << argument;
            continue;
        }
        name = name.mid(name.startsWith(QLatin1StringView("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const QStringView bare = equals < 0 ? name : name.left(equals);
        if (std::find(qtValueOptions.begin(), qtValueOptions.end(), bare) != qtValueOptions.end()) {
            // Without "=", a value option also drops the next argument: "-platform xcb" removes
            // both words, while "-platform=xcb" removes only the one.
            if (equals < 0)
                ++i; // the value follows
            continue;
        }
        // A flag written with "=" is not treated as Qt's; it is kept, and the parser then reports
        // it.
        if (equals < 0 && std::find(qtFlagOptions.begin(), qtFlagOptions.end(), bare) != qtFlagOptions.end())
            continue;
        out << argument;
    }
    return out;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: dorvik [OPTION]\n"
        "%1.\n"
        "Without an option, starts Dorvik, or brings its window forward when it runs.\n"
        "\n"
        "Commands for the running program, for a key binding of the desktop or a terminal. Where Dorvik\n"
        "does not run yet, it starts and acts once you are signed in; --status never starts it.\n"
        "  --toggle     Start or stop the timer and bring the window forward, as the global shortcut does\n"
        "  --start      Start a timer, unless one runs\n"
        "  --stop       Stop the running timer\n"
        "  --show       Bring the window forward\n"
        "  --status     Print the timer's state in one line\n"
        "\n"
        "  -h, --help     Show this help\n"
        "  -v, --version  Show the version\n")
        .arg(QString::fromUtf8(identity::description));
}

CommandLine failure(const QString& text)
{
    return { CommandLine::Action::Error, ProgramCommand::None,
        QStringLiteral("dorvik: %1\nTry 'dorvik --help' for the options.").arg(text) };
}

} // namespace

QString programCommandName(ProgramCommand command)
{
    for (const auto& [value, name] : commandNames) {
        if (value == command)
            return name;
    }
    // An unknown value yields an empty string.
    return {};
}

std::optional<ProgramCommand> programCommandNamed(const QString& name)
{
    for (const auto& [value, known] : commandNames) {
        if (known == name)
            return value;
    }
    return std::nullopt;
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Single-dash words are read as long options, so -toggle means --toggle rather than a run of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    parser.addOption(help);
    parser.addOption(version);
    for (const auto& [value, name] : commandNames)
        parser.addOption(QCommandLineOption(QString(name)));

    // parse() skips the first element as the program's name, so it is kept; an empty list gets
    // "dorvik" in its place.
    if (!parser.parse(
            QStringList { arguments.value(0, QStringLiteral("dorvik")) } + withoutQtOptions(arguments.mid(1))))
        return failure(parser.errorText());
    // Help is checked before version, and both before the positional and command checks, so
    // "--help extra" still shows the help.
    if (parser.isSet(help))
        return { Action::Help, ProgramCommand::None, helpText() };
    if (parser.isSet(version))
        return { Action::Version, ProgramCommand::None,
            QStringLiteral("%1 %2\n").arg(identity::productName, identity::version) };
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

    CommandLine line;
    for (const auto& [value, name] : commandNames) {
        if (!parser.isSet(QString(name)))
            continue;
        // Repeating the same command, as in "--stop --stop", is accepted; two different commands
        // are an error.
        if (line.command != ProgramCommand::None && line.command != value)
            return failure(QStringLiteral("Give only one of --toggle, --start, --stop, --show and --status."));
        line.command = value;
    }
    // With no command option, command stays None, which AppCommands::run handles like show.
    return line;
}

QStringList withoutProgramCommands(const QStringList& arguments)
{
    QStringList out;
    for (const QString& argument : arguments) {
        // As parse() reads them: with one dash or two.
        const qsizetype dashes = argument.startsWith(QLatin1StringView("--")) ? 2
            : argument.startsWith(QLatin1Char('-'))                           ? 1
                                                                              : 0;
        // Both dash forms of a command name are dropped, so -status and --status go. --help, -v
        // and every other argument stay.
        if (dashes == 0 || !programCommandNamed(argument.mid(dashes)))
            out << argument;
    }
    return out;
}

} // namespace dorvik
