// A program that does only what dorvik's main() does about other starts, for tests that need a
// second process: claims the channel or hands over, and prints one line saying which.
//
//   DorvikInstanceTestApp bus NAME [TIMEOUT_MS] [ARGUMENT...]
//   DorvikInstanceTestApp socket FOLDER [TIMEOUT_MS] [ARGUMENT...]
//
// Lines: "running" (then it serves, answering "ok", until killed), "handed-over:REPLY",
// "failed:ERROR", "unguarded:ERROR".
#include "host/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

using namespace dorvik;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    SingleInstance::Options options;
    if (args.at(1) == QLatin1StringView("bus")) {
        options.busName = args.at(2);
    } else {
        options.bus = QDBusConnection(QStringLiteral("no bus"));
        options.socketFolder = args.at(2);
    }
    if (args.size() > 3)
        options.answerTimeout = std::chrono::milliseconds(args.at(3).toInt());

    SingleInstance instance(options);
    const SingleInstance::Outcome outcome = instance.claimOrHandOver(args.mid(4));
    switch (outcome.role) {
    case SingleInstance::Role::Running:
        std::printf("running\n");
        std::fflush(stdout);
        instance.setHandler([](const QStringList&) { return QStringLiteral("ok"); });
        return QCoreApplication::exec();
    case SingleInstance::Role::HandedOver:
        std::printf("handed-over:%s\n", qPrintable(outcome.reply));
        return 0;
    case SingleInstance::Role::Failed:
        std::printf("failed:%s\n", qPrintable(outcome.error));
        return 1;
    case SingleInstance::Role::Unguarded:
        std::printf("unguarded:%s\n", qPrintable(outcome.error));
        return 1;
    case SingleInstance::Role::Absent:
        break;
    }
    return 1;
}
