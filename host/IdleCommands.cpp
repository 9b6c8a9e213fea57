/*
 * Binds two commands to the host bridge: one stores the watcher's threshold, the other reads the
 * idle time now and rejects with the source's failure text when that reading fails. A helper
 * builds the return event's payload object from the two times.
 */
#include "host/IdleCommands.h"

#include "host/HostBridge.h"
#include "host/IdleWatcher.h"
#include "host/platform/IdleSource.h"

namespace dorvik {

void registerIdleCommands(HostBridge& bridge, IdleWatcher& watcher, IdleSource& source)
{
    bridge.registerCommand(QStringLiteral("idle_watch_set"), [&watcher](const CommandArgs& args) {
        watcher.setThreshold(args.requireU64(QStringLiteral("thresholdSeconds")));
        return QJsonValue();
    });
    bridge.registerCommand(QStringLiteral("idle_seconds"), [&source](const CommandArgs&) {
        const std::optional<quint64> idle = source.idleSeconds();
        if (!idle)
            throw CommandError { source.failureText() };
        // Cast to signed because QJsonValue holds a qint64, not a quint64.
        return QJsonValue(static_cast<qint64>(*idle));
    });
}

QJsonObject idleReturnedPayload(qint64 idleStartedAtMs, qint64 returnedAtMs)
{
    return QJsonObject { { QStringLiteral("idleStartedAtMs"), idleStartedAtMs },
        { QStringLiteral("returnedAtMs"), returnedAtMs } };
}

} // namespace dorvik
