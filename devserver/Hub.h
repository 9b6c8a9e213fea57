#pragma once

#include "devserver/DevServerOptions.h"
#include "devserver/HttpRequest.h"
#include "devserver/HttpResponder.h"
#include "devserver/HubConnection.h"
#include "devserver/Store.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <QWebSocket>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

// The live hub at /signalr-timesheet: negotiation, the three transports and the per-user
// broadcast of "updateTimeEntry". Callers authenticate with the enc_auth_token query parameter.
class Hub final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* path = "/signalr-timesheet";

    Hub(Store& store, const DevServerOptions& options, const Clock& clock, QObject* parent = nullptr);

    void handle(const HttpRequest& request, const HttpResponder& responder);
    void attachWebSocket(QWebSocket* socket);
    void broadcast(qint64 userId, int type, const QByteArray& timeEntryView, const QString& connectionId);

    [[nodiscard]] int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Ends every connection without a word, as a network failure would; gives how many there were.
    int dropAll();
    // Every connection's token comes `ms` closer to its expiry; the next tick closes the expired ones.
    void ageTokens(qint64 ms);

private:
    void negotiate(const HttpRequest& request, const HttpResponder& responder, const Store::TokenOwner& owner);
    [[nodiscard]] bool offers(DevServerOptions::Transport transport) const;
    HubConnection* create(const QString& key, const QString& connectionId, const Store::TokenOwner& owner);
    void tick();

    Store& m_store;
    const DevServerOptions& m_options;
    const Clock& m_clock;
    HubConnection::Limits m_limits;
    QHash<QString, HubConnection*> m_connections; // by the id that transports send
    QHash<quint16, QString> m_pendingUpgrades; // peer port of an accepted upgrade -> connection key
    QTimer m_ticker;
};

} // namespace dorvik::devserver
