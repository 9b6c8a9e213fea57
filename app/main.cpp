#include "dorvik/BuildSettings.h"
#include "host/AppCommands.h"
#include "host/AppIdentity.h"
#include "host/CommandLine.h"
#include "host/ConfigDir.h"
#include "host/ConsoleCommand.h"
#include "host/Host.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/SingleInstance.h"
#include "host/platform/Diagnostics.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/desktop/widgets/UserInterface.h"
#include "ui/tracking/OfflineJournal.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace dorvik;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::printf("%s", qPrintable(line.text));
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "%s\n", qPrintable(line.text));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // A command for the running program needs no display: only where none runs does this process
    // go on to become the program, which then carries the command out itself.
    if (line.command != ProgramCommand::None) {
        if (const std::optional<int> status = handToRunningProgram(argc, argv, line.command))
            return *status;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvik"));
    QApplication::setApplicationVersion(QString(dorvik::identity::version));
    QApplication::setQuitOnLastWindowClosed(false);
    // Docks and Wayland compositors match the window to the installed desktop entry by this name (the
    // Wayland app id). Qt drops a trailing ".desktop", which the identifier itself ends in: the entry
    // is com.karvelin.dorvik.desktop.desktop.
    QGuiApplication::setDesktopFileName(QString(dorvik::identity::identifier) + QStringLiteral(".desktop"));

    // Before anything else exists: a second copy would bring a second tray, idle watcher and prompt.
    SingleInstance instance;
    const SingleInstance::Outcome claim = instance.claimOrHandOver(QCoreApplication::arguments().mid(1));
    switch (claim.role) {
    case SingleInstance::Role::HandedOver:
        printReply(claim.reply);
        return 0;
    case SingleInstance::Role::Failed:
        std::fprintf(stderr, "Dorvik is already running, but the hand-over failed: %s\n", qPrintable(claim.error));
        return 1;
    case SingleInstance::Role::Unguarded:
        diag::write(QStringLiteral("[instance] running without a single-instance guard: ") + claim.error);
        break;
    case SingleInstance::Role::Running:
    case SingleInstance::Role::Absent:
        break;
    }

    const Timing timing;
    QString error;
    const std::unique_ptr<Host> host = Host::create(Clock::system(), timing, &error);
    if (!host) {
        std::fprintf(stderr, "Dorvik could not start: %s\n", qPrintable(error));
        return 1;
    }

    AnalyticsSettings analytics
        = AnalyticsSettings::resolve(QString::fromUtf8(build::analyticsKey), QString::fromUtf8(build::analyticsHost),
            QString::fromUtf8(build::analyticsUiHost), QProcessEnvironment::systemEnvironment());
    analytics.statePath = QDir(configDir()).filePath(QStringLiteral("analytics.json"));

    // The folder of the offline journals (one per account); none found: nothing is kept offline.
    const auto journalFolder = [] {
        const QString file = OfflineJournal::defaultFilePath(QString(identity::identifier));
        return file.isEmpty() ? QString() : QFileInfo(file).path();
    };
    UserInterface ui(*host->bridge(), Clock::system(),
        { QDir(configDir()).filePath(QStringLiteral("preferences.json")), QString::fromUtf8(build::apiBaseUrl),
            QString::fromUtf8(build::signUpUrl), timing,
            GoogleClientSettings::fromBuild(
                QString::fromUtf8(build::googleClientId), QString::fromUtf8(build::googleClientSecret)),
            analytics, journalFolder() });
    host->window()->setContent(ui.root());
    // Qt's Wayland plugin loads its EGL client-buffer integration (Mesa and LLVM, some 25 MB) only to
    // ask, at the first show of a window, whether it may draw window decorations. This program paints
    // into shared memory and draws its own frame: asked for none, Qt loads EGL only when something
    // draws with GL. Qt reads the setting once, so programs started later do not inherit it.
    const bool decorationsChosen = qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION");
    if (!decorationsChosen)
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    host->window()->show();
    diag::write(QStringLiteral("[window] platform: ") + QGuiApplication::platformName());
    if (!decorationsChosen)
        qunsetenv("QT_WAYLAND_DISABLE_WINDOWDECORATION");
    // Later starts: a plain one brings the window forward, one with a command has it carried out.
    instance.setAsyncHandler([commands = QPointer<AppCommands>(host->appCommands())](const QStringList& received,
                                 InstanceAnswer answer) { serveHandOver(commands, received, std::move(answer)); });
    host->setBeforeRestart([&instance] { instance.release(); });
    ui.start();
    // This start's own command, once signed in (the user interface layer holds it until then).
    if (line.command != ProgramCommand::None)
        host->appCommands()->run(line.command, printReply);
    const int status = app.exec();
    // Ending: a start from now on must become the program, not hand over to this one.
    instance.release();
    // The last usage events go out with the window already gone, waiting two seconds at most.
    host->window()->hide();
    ui.flushAnalytics(std::chrono::seconds(2));
    return status;
}
