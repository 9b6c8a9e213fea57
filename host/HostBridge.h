#pragma once

#include "host/CommandArgs.h"
#include "lib/bridge/Bridge.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <map>
#include <memory>

namespace dorvik {

// A failure inside a command body; its text is the rejection.
struct CommandError {
    QString text;
};

// Answers one call exactly once: the first resolve() or reject() wins, later ones are ignored. A
// reply dropped without an answer rejects the call, so no caller waits forever.
class CommandReply {
public:
    explicit CommandReply(Bridge::Reply reply);

    void resolve(const QJsonValue& value) const;
    void reject(const QString& text) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The host's side of the bridge: dispatch of commands by exact name with the window's permission
// set, and events raised to every listener. Answers are always delivered on a later turn of the
// event loop, or at the latest when the bridge is destroyed. Lives on the main thread.
class HostBridge final : public Bridge {
    Q_OBJECT
public:
    // A body that answers later (or at once) through the reply.
    using AsyncHandler = std::function<void(const CommandArgs&, CommandReply)>;
    // A body that answers at once; it throws ArgumentError or CommandError to reject.
    using Handler = std::function<QJsonValue(const CommandArgs&)>;

    explicit HostBridge(QObject* parent = nullptr);
    // Delivers the answers still queued, so that no caller waits for ever.
    ~HostBridge() override;

    void registerCommand(const QString& name, Handler handler);
    void registerAsyncCommand(const QString& name, AsyncHandler handler);

    // Facility commands ("plugin:…") the user interface layer may call; own commands are always
    // allowed. Defaults to the main window's permission set.
    void setPermissions(QSet<QString> allowed) { m_allowed = std::move(allowed); }

    void invoke(const QString& command, const QJsonObject& args, Reply reply) override;

    // Broadcasts `event` to the listeners registered now. Call on the main thread.
    void emitEvent(const QString& event, const QJsonValue& payload) { deliver(event, payload); }
    // Sends a message on a channel that a caller passed as a command argument. Call on the main thread.
    void sendToChannel(quint64 channelId, const QJsonValue& payload) { deliverToChannel(channelId, payload); }

private:
    struct QueuedAnswer {
        Reply reply;
        BridgeAnswer answer;
    };
    void deliverQueued(quint64 id);

    QHash<QString, AsyncHandler> m_handlers;
    std::map<quint64, QueuedAnswer> m_queued; // in the order the answers came
    quint64 m_nextQueued = 1;
    bool m_closing = false;
    QSet<QString> m_allowed;
};

// The facility commands the main window may call ("plugin:window|show", …).
[[nodiscard]] QSet<QString> mainWindowPermissions();

} // namespace dorvik
