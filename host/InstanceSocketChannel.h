#pragma once

#include "host/InstanceMessage.h"

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace dorvik {

// The hand-over channel where there is no session bus: a local socket "instance" in a private folder
// (ours, mode 0700), beside a lock file "instance.lock". Whoever holds the lock (flock, exclusive) is
// the running program; the kernel drops the lock with its process, so a crashed run leaves at most a
// stale socket file, which the next holder removes before it listens. Both ends check that the other
// runs under the same user.
class InstanceSocketChannel final : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString folder; // created if missing; must be ours and not a link
        InstanceLimits limits;
        // A connection must deliver its whole request, and take its answer, within this time.
        std::chrono::milliseconds requestTimeout { 5'000 };
        // Connections served at once; more are closed unread.
        int maxConnections = 8;
    };

    // <runtime folder>/com.karvelin.dorvik.desktop; empty when the user has no runtime folder.
    [[nodiscard]] static QString defaultFolder();

    explicit InstanceSocketChannel(Settings settings, QObject* parent = nullptr);
    ~InstanceSocketChannel() override;

    // Takes the lock without waiting; holding it, clears a stale socket file and listens.
    [[nodiscard]] InstanceClaim claim(QString* error);
    // Stops listening, removes the socket file and lets go of the lock.
    void release();
    void setSink(InstanceRequestSink sink) { m_sink = std::move(sink); }

    // Sends `arguments` to the lock holder and waits for its answer until `deadline`, running the
    // event loop meanwhile. Gone when nobody listens on the socket.
    [[nodiscard]] static InstanceHandOverResult handOver(
        const Settings& settings, const QStringList& arguments, QDeadlineTimer deadline);

private:
    void accept();
    void serve(QLocalSocket* socket);

    Settings m_settings;
    InstanceRequestSink m_sink;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    int m_connections = 0;
};

} // namespace dorvik
