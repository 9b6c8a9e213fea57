// The host as the program runs it, for tests that need a process of its own (quitting ends it).
// Prints "tray <window id>" once the tray host has docked the icon, so the test can click it.

#include "host/Host.h"
#include "host/MainWindow.h"
#include "host/tray/TrayController.h"
#include "tests/host/ShellTestTools.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString error;
    auto host = dorvik::Host::create(dorvik::Clock::system(), dorvik::Timing {}, &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    host->window()->setContent(new QLabel(QStringLiteral("user interface")));
    host->window()->show();
    // The menu a running timer gives: quitting must not depend on it.
    host->tray()->setState({ true, std::nullopt, {} });

    QTimer announce;
    QObject::connect(&announce, &QTimer::timeout, [&] {
        QWidget* icon = dorvik::test::dockedTrayIcon();
        if (!icon || !dorvik::test::isDocked(icon))
            return;
        announce.stop();
        std::printf("tray %llu\n", static_cast<unsigned long long>(icon->winId()));
        std::fflush(stdout);
    });
    announce.start(50);
    return app.exec();
}
