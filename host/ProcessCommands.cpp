#include "host/ProcessCommands.h"

#include "host/CommandLine.h"
#include "host/HostBridge.h"
#include "host/platform/Diagnostics.h"

#include <QCoreApplication>
#include <QProcess>

namespace dorvik {

void registerProcessCommands(HostBridge& bridge, std::function<void()> beforeRestart)
{
    // Read now: once an update has replaced the executable, the running one's path reads as deleted.
    const QString program = QCoreApplication::applicationFilePath();
    bridge.registerCommand(QStringLiteral("plugin:process|restart"),
        [beforeRestart = std::move(beforeRestart), program](const CommandArgs&) -> QJsonValue {
            if (beforeRestart)
                beforeRestart();
            qint64 pid = 0;
            // A command of the first start (dorvik --toggle) was carried out once already.
            const QStringList arguments = withoutProgramCommands(QCoreApplication::arguments().mid(1));
            if (!QProcess::startDetached(program, arguments, QString(), &pid))
                throw CommandError { QStringLiteral("Could not start %1 again").arg(program) };
            diag::write(QStringLiteral("[process] restarting as process %1").arg(pid));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            return QJsonValue(QJsonValue::Null);
        });
}

} // namespace dorvik
