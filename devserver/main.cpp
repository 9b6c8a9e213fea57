// dorvik-devserver: the stand-in Dorvik service for development, the demo and the tests.
#include "devserver/DevServer.h"
#include "lib/clock/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dorvik-devserver"));

    QString message;
    bool help = false;
    const auto options = dorvik::devserver::DevServerOptions::parse(QCoreApplication::arguments(), &message, &help);
    if (!options) {
        std::fprintf(help ? stdout : stderr, "%s\n", qPrintable(message));
        return help ? 0 : 2;
    }

    dorvik::devserver::DevServer server(*options, dorvik::Clock::system());
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "dorvik-devserver: %s\n", qPrintable(error));
        return 1;
    }
    // The first line is the base URL; scripts and tests read it.
    std::printf("%s\n", qPrintable(server.baseUrl()));
    for (const QString& line : server.summary())
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);

    // SIGINT and SIGTERM end the event loop, so the database closes cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return app.exec();
}
