#include "dorvik/BuildSettings.h"
#include "host/ConfigDir.h"
#include "host/Host.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/desktop/widgets/UserInterface.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvik"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.5"));
    QApplication::setQuitOnLastWindowClosed(false);

    using namespace dorvik;
    const Timing timing;
    QString error;
    const std::unique_ptr<Host> host = Host::create(Clock::system(), timing, &error);
    if (!host) {
        std::fprintf(stderr, "Dorvik could not start: %s\n", qPrintable(error));
        return 1;
    }

    UserInterface ui(*host->bridge(), Clock::system(),
        {QDir(configDir()).filePath(QStringLiteral("preferences.json")), QString::fromUtf8(build::apiBaseUrl),
            QString::fromUtf8(build::signUpUrl), timing});
    host->window()->setContent(ui.root());
    host->window()->show();
    ui.start();
    return app.exec();
}
