#pragma once

#include "lib/clock/Timing.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace signalr {
class HubConnection;
}

namespace dorvik {

class Notifier;
class SessionStore;
class Toasts;
class TrackingProvider;

// Keeps one connection to the service's timer hub open for as long as it lives and applies every
// change the hub announces to the tracking state. Reconnects by itself with a growing pause; the
// hub client's own reconnection is not used. Deleting it (sign-out) stops everything at once.
class TimerHubSync final : public QObject {
    Q_OBJECT
public:
    // `baseUrl` is read afresh at every attempt. Every attempt uses `network`, the signed-in scope's
    // one manager. Every reference must outlive this object, which must be deleted before the
    // tracking provider.
    TimerHubSync(TrackingProvider& tracking, SessionStore& sessions, Toasts& toasts, Notifier& notifier,
        QNetworkAccessManager& network, std::function<QString()> baseUrl, const Timing& timing,
        QObject* parent = nullptr);
    ~TimerHubSync() override;

    [[nodiscard]] bool isConnected() const { return m_connection != nullptr; }
    // The number of the next attempt (1 after a close).
    [[nodiscard]] int nextAttempt() const { return m_nextAttempt; }

    // The hub's address for a token: the token travels only in the query.
    [[nodiscard]] static QString hubAddress(const QString& baseUrl, const QString& token);

    // Applies one "updateTimeEntry" argument; public for the tests of the event rules.
    void applyEvent(const QJsonValue& event);

Q_SIGNALS:
    // Each attempt as it begins, with its number (for the tests of the back-off).
    void attemptStarted(int attempt);

private:
    QCoro::Task<> attempt(int n);
    QCoro::Task<std::optional<QString>> hubToken();
    void schedule(int n);
    void onClosed(signalr::HubConnection* connection, const QString& error);

    TrackingProvider& m_tracking;
    SessionStore& m_sessions;
    Toasts& m_toasts;
    Notifier& m_notifier;
    QNetworkAccessManager& m_network;
    std::function<QString()> m_baseUrl;
    Timing m_timing;

    QTimer m_retry;
    int m_nextAttempt = 1;
    bool m_disposed = false;
    // Owned; deleted later when it closes, so that its own signal handlers can still return into it.
    signalr::HubConnection* m_connection = nullptr;
};

} // namespace dorvik
