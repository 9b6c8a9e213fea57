#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/Session.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace dorvik {

class Clock;
class HostApi;
class SecretStore;
struct GoogleClientSettings;
class Transport;

// Who is signed in and with which tokens. The session lives only in the secret store (secret
// "session"); sign-in and refresh save before they change the state, sign-out deletes before it does.
// At most one token refresh is in flight; everybody asking meanwhile shares its result. Only the
// service refusing the refresh token signs out: a refresh that finds the service out of reach keeps
// the session and is tried again by the next request.
class SessionStore final : public QObject {
    Q_OBJECT
public:
    // `baseUrl` is read afresh for every token call; `plain` is the transport without token or retry.
    // Restore fails like an absent secret store when reading the saved session takes `secretReadLimit`.
    SessionStore(SecretStore& secrets, Transport& plain, std::function<QString()> baseUrl, const Clock& clock,
        std::chrono::milliseconds secretReadLimit = Timing {}.secretRead, QObject* parent = nullptr);
    ~SessionStore() override;

    [[nodiscard]] const SessionState& state() const { return m_state; }
    // The signed-in session; throws ClientError "useSession called while not logged in" otherwise.
    [[nodiscard]] const Session& session() const;

    QCoro::Task<> restore();
    // Fails with the service's ApiException, or a ClientError with the client's own text or, when the
    // session cannot be saved, the secret store's (which is also logged).
    QCoro::Task<> signInWithPassword(QString emailAddress, QString password);
    // Signs in with Google in the system browser (the host's google_sign_in, minutes at most), then
    // with the identity at the service. Fails with the host's text (HostRejection), a ClientError
    // (unreadable ID token, "Google sign-in returned no identity.", the session not saved) or the
    // service's ApiException. Gives false, changing nothing, when another sign-in, a sign-out or a
    // restore began while it waited: the newer session stands.
    QCoro::Task<bool> signInWithGoogle(HostApi& host, GoogleClientSettings client);
    // Ends a refresh in flight with nothing: its answer, whenever it comes, changes nothing.
    QCoro::Task<> signOut();

    // The session whose access token stays valid for at least 60 s more, refreshing first when it does
    // not; nothing when signed out or when the service refused the refresh token (which signs out).
    // Throws NetworkError, keeping the session, when the refresh got no answer or one that says nothing
    // about the token (a server error): the next call tries again.
    QCoro::Task<std::optional<Session>> currentSession();
    // A refresh now, whatever the token's expiry; nothing and NetworkError as for currentSession().
    QCoro::Task<std::optional<Session>> forcedRefresh();

    static constexpr qint64 expiryMarginMs = 60'000;
    static constexpr qint64 defaultExpirySeconds = 1800;

Q_SIGNALS:
    // Every sign-in, refresh and sign-out makes a new state, so listeners also hear of new tokens.
    void stateChanged(const dorvik::SessionState& state);

private:
    class Refresh;
    QCoro::Task<std::optional<Session>> sharedRefresh();
    QCoro::Task<> runRefresh(std::shared_ptr<Refresh> refresh);
    QCoro::Task<> saveSignIn(struct SignInResult result, QString emailAddress);
    QCoro::Task<std::optional<QString>> readSavedSession();
    // A sign-in, sign-out or restore: the session that a refresh in flight started from is gone.
    void replaceSession(SessionState state);
    void endPendingRefresh();
    void setState(SessionState state);

    SecretStore& m_secrets;
    Transport& m_plain;
    std::function<QString()> m_baseUrl;
    const Clock& m_clock;
    std::chrono::milliseconds m_secretReadLimit;
    SessionState m_state;
    std::shared_ptr<Refresh> m_refresh;
    quint64 m_epoch = 0; // advances whenever a sign-in, sign-out or restore begins to replace the session
    int m_unreachableRefreshes = 0; // refreshes in a row that found no service to answer them
};

} // namespace dorvik
