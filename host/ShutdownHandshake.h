#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace dorvik {

class HostBridge;
class ShutdownSource;

// Lets the user interface layer finish its work before the computer shuts down. The commands
// `shutdown_watch_set` (`enabled`: whether shutdowns are to be held back and announced) and
// `shutdown_ready` (the work is done); the event `system:shutting-down` announces a shutdown with its
// moment. A shutdown goes on at `shutdown_ready`, or after `bound` without an answer. The bridge and
// the source must outlive this object's commands.
class ShutdownHandshake final : public QObject {
    Q_OBJECT
public:
    ShutdownHandshake(
        HostBridge& bridge, ShutdownSource& source, std::chrono::milliseconds bound, QObject* parent = nullptr);

    // A shutdown has been announced and waits for the answer.
    [[nodiscard]] bool isWaiting() const { return m_bound.isActive(); }

private:
    void onShutdownBegan(qint64 atMs);
    void letGo();

    HostBridge& m_bridge;
    ShutdownSource& m_source;
    QTimer m_bound;
};

// The payload of `system:shutting-down`: `at`, the moment in ISO 8601 with milliseconds, in UTC.
[[nodiscard]] QJsonObject shuttingDownPayload(qint64 atMs);

} // namespace dorvik
