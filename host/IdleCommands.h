#pragma once

#include <QJsonObject>

namespace dorvik {

class HostBridge;
class IdleSource;
class IdleWatcher;

// `idle_watch_set` (`thresholdSeconds`, 0 disarms) and `idle_seconds`. The watcher and the source
// must outlive the bridge's use of these commands.
void registerIdleCommands(HostBridge& bridge, IdleWatcher& watcher, IdleSource& source);

// The payload of the `idle:returned` event: `idleStartedAtMs` then `returnedAtMs`.
[[nodiscard]] QJsonObject idleReturnedPayload(qint64 idleStartedAtMs, qint64 returnedAtMs);

} // namespace dorvik
