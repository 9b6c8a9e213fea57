// Connects one hub client to a hub and prints what happens, one line each, for comparison with
// another client's view of the same hub:
//   connected <transport> | event <JSON arguments of updateTimeEntry> | closed <error> | failed <error>
// Usage: signalr-probe <hub URL> [WebSockets|ServerSentEvents|LongPolling]. A line "stop" on the
// standard input (or its end) stops the connection; the program ends once it is closed.
#include "lib/signalr/HubConnection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QCoro::Task<> run(signalr::HubConnection& connection)
{
    try {
        co_await connection.start();
        print(QStringLiteral("connected ") + signalr::transportName(connection.transport()));
    } catch (const signalr::HubError& error) {
        print(QStringLiteral("failed ") + error.message());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: signalr-probe <hub URL> [transport]\n", stderr);
        return 2;
    }
    signalr::HubConnectionOptions options;
    if (args.size() > 2) {
        options.transports = 0;
        for (const signalr::TransportType type : { signalr::TransportType::WebSockets,
                 signalr::TransportType::ServerSentEvents, signalr::TransportType::LongPolling }) {
            if (signalr::transportName(type) == args[2])
                options.transports = static_cast<int>(type);
        }
    }
    options.logError = [](const QString& line) { std::fputs(qPrintable(line + QLatin1Char('\n')), stderr); };
    signalr::HubConnection connection(QUrl(args[1]), options);
    connection.on(QStringLiteral("updateTimeEntry"), [](const QJsonArray& arguments) {
        print(QStringLiteral("event ") + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
    });
    QObject::connect(&connection, &signalr::HubConnection::closed, &app, [](const QString& error) {
        print(QStringLiteral("closed ") + error);
        QCoreApplication::exit(0);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, static_cast<int>(n)).contains("stop")) {
            input.setEnabled(false);
            connection.stop();
        }
    });

    run(connection);
    return app.exec();
}
