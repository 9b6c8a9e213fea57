#include "ui/service/SessionStore.h"

#include "lib/bridge/Bridge.h"
#include "lib/clock/Clock.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/service/GoogleClientSettings.h"
#include "ui/service/IdTokenClaims.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClients.h"
#include "ui/service/ServiceErrors.h"

#include <QTimer>

#include <coroutine>
#include <vector>

namespace dorvik {

namespace {
const QString sessionKey = QStringLiteral("session");

// Only the service saying no to the refresh token ends the session; an answer that says nothing
// about the token (no answer, a server error, a proxy's page, a time-out) leaves it for a later try.
bool refusesToken(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.status() == 400 || e.status() == 401 || e.status() == 403;
    } catch (...) {
        return false;
    }
}

// What the request that needed the refresh fails with: a network failure, so that callers treat it
// as the service being out of reach (the offline indicator, the journal, the hub's back-off).
std::exception_ptr unreachable(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError&) {
        return error;
    } catch (const ApiException& e) {
        return std::make_exception_ptr(
            NetworkError(QStringLiteral("The service could not renew the sign-in (HTTP %1). It is tried again with "
                                        "the next request.")
                             .arg(e.status())));
    } catch (...) {
        return std::make_exception_ptr(NetworkError(
            QStringLiteral("The service could not renew the sign-in. It is tried again with the next request.")));
    }
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return QStringLiteral("HTTP %1: %2").arg(e.status()).arg(errorText(error, e.message()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const HostRejection& r) {
        return r.text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

// The refresh in flight: whoever asks while it runs waits for the same result.
class SessionStore::Refresh {
public:
    bool done = false;
    std::optional<Session> result;
    std::exception_ptr failure; // rethrown to every waiter: the service could not be reached

    // The first outcome counts; a refresh ended by a sign-in or sign-out is already done.
    void finish(std::optional<Session> r, std::exception_ptr f = {})
    {
        if (done)
            return;
        result = std::move(r);
        failure = std::move(f);
        done = true;
        auto waiters = std::exchange(m_waiters, {});
        for (auto handle : waiters)
            handle.resume();
    }

    auto wait()
    {
        struct Awaiter {
            Refresh& refresh;
            bool await_ready() const noexcept { return refresh.done; }
            void await_suspend(std::coroutine_handle<> h) { refresh.m_waiters.push_back(h); }
            std::optional<Session> await_resume() const
            {
                if (refresh.failure)
                    std::rethrow_exception(refresh.failure);
                return refresh.result;
            }
        };
        return Awaiter { *this };
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

SessionStore::SessionStore(SecretStore& secrets, Transport& plain, std::function<QString()> baseUrl, const Clock& clock,
    std::chrono::milliseconds secretReadLimit, QObject* parent)
    : QObject(parent)
    , m_secrets(secrets)
    , m_plain(plain)
    , m_baseUrl(std::move(baseUrl))
    , m_clock(clock)
    , m_secretReadLimit(secretReadLimit)
{
}

SessionStore::~SessionStore() = default;

namespace {
// The outcome of reading the saved session: the first of the answer and the time limit wins.
struct SavedRead {
    bool settled = false;
    bool timedOut = false;
    std::optional<QString> value;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;

    void settle()
    {
        settled = true;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

QCoro::Task<> readInto(SecretStore& secrets, std::shared_ptr<SavedRead> read)
{
    std::optional<QString> value;
    std::exception_ptr failure;
    try {
        value = co_await secrets.get(sessionKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (read->settled)
        co_return; // too late: restore has given up on it
    read->value = std::move(value);
    read->failure = failure;
    read->settle();
}
} // namespace

QCoro::Task<std::optional<QString>> SessionStore::readSavedSession()
{
    auto read = std::make_shared<SavedRead>();
    readInto(m_secrets, read); // runs until its wait, then settles on its own
    QTimer::singleShot(m_secretReadLimit, this, [read] {
        if (read->settled)
            return;
        read->timedOut = true;
        read->settle();
    });
    struct Awaiter {
        SavedRead& read;
        bool await_ready() const noexcept { return read.settled; }
        void await_suspend(std::coroutine_handle<> h) { read.waiter = h; }
        void await_resume() const noexcept { }
    };
    co_await Awaiter { *read };
    if (read->timedOut)
        throw ClientError(QStringLiteral("Couldn't access platform secure storage: no answer within %1 s")
                              .arg(double(m_secretReadLimit.count()) / 1000.0));
    if (read->failure)
        std::rethrow_exception(read->failure);
    co_return read->value;
}

const Session& SessionStore::session() const
{
    if (m_state.status != SessionStatus::LoggedIn || !m_state.session)
        throw ClientError(QStringLiteral("useSession called while not logged in"));
    return *m_state.session;
}

namespace {
// The log facility blanks out the tokens of the session in force, as a safety net.
void registerTokens(const std::optional<Session>& session, bool add)
{
    if (!session)
        return;
    for (const QString& token : { session->accessToken, session->encryptedAccessToken.value_or(QString()),
             session->refreshToken.value_or(QString()) }) {
        if (add)
            Log::addSecret(token);
        else
            Log::removeSecret(token);
    }
}
} // namespace

void SessionStore::endPendingRefresh()
{
    if (const std::shared_ptr<Refresh> refresh = std::exchange(m_refresh, nullptr))
        refresh->finish(std::nullopt);
}

void SessionStore::replaceSession(SessionState state)
{
    ++m_epoch;
    m_unreachableRefreshes = 0;
    setState(std::move(state));
    endPendingRefresh();
}

void SessionStore::setState(SessionState state)
{
    registerTokens(state.session, true);
    registerTokens(m_state.session, false);
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

QCoro::Task<> SessionStore::restore()
{
    QPointer<SessionStore> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> saved = co_await readSavedSession();
        if (!self)
            co_return;
        if (!saved) {
            replaceSession({ SessionStatus::LoggedOut, std::nullopt });
            co_return;
        }
        const Session session = Session::fromJson(saved->toUtf8());
        if (session.refreshTokenExpiresAt && m_clock.nowMs() > *session.refreshTokenExpiresAt) {
            co_await m_secrets.remove(sessionKey);
            if (!self)
                co_return;
            replaceSession({ SessionStatus::LoggedOut, std::nullopt });
            co_return;
        }
        replaceSession({ SessionStatus::LoggedIn, session });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    Log::error(QStringLiteral("Failed to restore session"), describe(failure));
    replaceSession({ SessionStatus::LoggedOut, std::nullopt });
}

QCoro::Task<> SessionStore::saveSignIn(SignInResult result, QString emailAddress)
{
    QPointer<SessionStore> self(this);
    if (!result.accessToken || result.accessToken->isEmpty() || result.loggedIntoUserId.value_or(0) == 0)
        throw ClientError(QStringLiteral("Sign-in failed: no access token returned."));
    const qint64 now = m_clock.nowMs();
    Session s;
    s.accessToken = *result.accessToken;
    s.encryptedAccessToken = result.encryptedAccessToken;
    s.refreshToken = result.refreshToken;
    s.accessTokenExpiresAt = now + result.expireInSeconds.value_or(defaultExpirySeconds) * 1000;
    if (result.refreshTokenExpireInSeconds.value_or(0) != 0)
        s.refreshTokenExpiresAt = now + *result.refreshTokenExpireInSeconds * 1000;
    s.tenantId = result.loggedIntoTenantId;
    s.userId = *result.loggedIntoUserId;
    s.emailAddress = emailAddress;
    ++m_epoch; // a refresh of an earlier session must not save over this one
    try {
        co_await m_secrets.set(sessionKey, QString::fromUtf8(s.toJson()));
    } catch (const HostRejection& rejection) {
        // The host's text says what is wrong (no store, a locked keyring, a session over the size
        // limit); as an error object it reaches the user instead of a wrong-details hint.
        Log::error(QStringLiteral("Failed to save session"), rejection.text);
        throw ClientError(rejection.text);
    }
    if (!self)
        co_return;
    replaceSession({ SessionStatus::LoggedIn, s });
}

QCoro::Task<> SessionStore::signInWithPassword(QString emailAddress, QString password)
{
    QPointer<SessionStore> self(this);
    const QString email = emailAddress.trimmed();
    auto client = std::make_shared<TokenAuthClient>(m_baseUrl(), m_plain);
    const PasswordSignInRequest request { email, password };
    const SignInResult result = co_await client->authenticate(request);
    if (!self)
        co_return;
    if (result.requiresTwoFactorVerification.value_or(false))
        throw ClientError(QStringLiteral("This account requires two-factor verification, which isn't supported in "
                                         "the desktop app yet. Please sign in on the web."));
    co_await saveSignIn(result, email);
}

namespace {
ExternalSignInRequest googleSignInRequest(const GoogleIdentity& identity, const QString& accessToken)
{
    ExternalSignInRequest request;
    request.authProvider = QStringLiteral("Google");
    request.providerKey = identity.subject;
    request.providerAccessCode = accessToken;
    return request;
}
} // namespace

QCoro::Task<bool> SessionStore::signInWithGoogle(HostApi& host, GoogleClientSettings client)
{
    QPointer<SessionStore> self(this);
    const quint64 epoch = m_epoch;
    const GoogleSignInResult tokens = co_await host.googleSignIn(client.clientId, client.clientSecret);
    if (!self || m_epoch != epoch)
        co_return false;
    const GoogleIdentity identity = GoogleIdentity::fromIdToken(tokens.idToken);
    Log::addSecret(tokens.accessToken); // blanked out of any log line while the service checks it
    auto service = std::make_shared<TokenAuthClient>(m_baseUrl(), m_plain);
    std::exception_ptr failure;
    SignInResult result;
    try {
        result = co_await service->externalAuthenticate(googleSignInRequest(identity, tokens.accessToken));
    } catch (...) {
        failure = std::current_exception();
    }
    Log::removeSecret(tokens.accessToken);
    if (failure)
        std::rethrow_exception(failure);
    if (!self || m_epoch != epoch)
        co_return false;
    co_await saveSignIn(result, identity.email);
    co_return bool(self);
}

QCoro::Task<> SessionStore::signOut()
{
    QPointer<SessionStore> self(this);
    ++m_epoch; // a refresh in flight must not save the session back
    co_await m_secrets.remove(sessionKey);
    if (!self)
        co_return;
    replaceSession({ SessionStatus::LoggedOut, std::nullopt });
}

QCoro::Task<std::optional<Session>> SessionStore::currentSession()
{
    if (m_state.status != SessionStatus::LoggedIn || !m_state.session)
        co_return std::nullopt;
    if (m_clock.nowMs() < m_state.session->accessTokenExpiresAt - expiryMarginMs) {
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        const std::optional<Session> current = m_state.session;
        co_return current;
    }
    co_return co_await sharedRefresh();
}

QCoro::Task<std::optional<Session>> SessionStore::forcedRefresh()
{
    if (m_state.status != SessionStatus::LoggedIn)
        co_return std::nullopt;
    co_return co_await sharedRefresh();
}

QCoro::Task<std::optional<Session>> SessionStore::sharedRefresh()
{
    std::shared_ptr<Refresh> refresh = m_refresh;
    if (!refresh) {
        refresh = std::make_shared<Refresh>();
        m_refresh = refresh;
        runRefresh(refresh); // runs until its first wait, then finishes on its own
    }
    co_return co_await refresh->wait();
}

QCoro::Task<> SessionStore::runRefresh(std::shared_ptr<Refresh> refresh)
{
    QPointer<SessionStore> self(this);
    const std::optional<Session> old = m_state.session;
    const quint64 epoch = m_epoch;
    // Checked after every wait: no sign-in or sign-out has begun since, and the session in force is
    // still the one this refresh started from (same user, same refresh token).
    auto stillCurrent = [&] {
        return self && !refresh->done && m_epoch == epoch && m_state.status == SessionStatus::LoggedIn
            && m_state.session && old && m_state.session->userId == old->userId
            && m_state.session->refreshToken == old->refreshToken;
    };
    auto end = [&](std::optional<Session> result, std::exception_ptr failure = {}) {
        if (self && m_refresh == refresh)
            m_refresh.reset();
        refresh->finish(std::move(result), std::move(failure));
    };

    if (!old || !old->refreshToken) {
        Log::warning(QStringLiteral("No refresh token; logging out"));
        try {
            co_await signOut();
        } catch (...) {
        }
        end(std::nullopt);
        co_return;
    }

    std::exception_ptr failure;
    bool answered = false; // the service gave new tokens; a failure after that is the secret store's
    try {
        auto client = std::make_shared<TokenAuthClient>(m_baseUrl(), m_plain);
        const TokenRefreshResult answer = co_await client->refreshToken(*old->refreshToken);
        if (!stillCurrent()) {
            end(std::nullopt);
            co_return;
        }
        if (!answer.accessToken || answer.accessToken->isEmpty())
            throw ClientError(QStringLiteral("Empty refresh result"));
        answered = true;
        Session s = *old;
        s.accessToken = *answer.accessToken;
        s.encryptedAccessToken = answer.encryptedAccessToken;
        s.accessTokenExpiresAt = m_clock.nowMs() + answer.expireInSeconds.value_or(defaultExpirySeconds) * 1000;
        co_await m_secrets.set(sessionKey, QString::fromUtf8(s.toJson()));
        // A sign-in or sign-out that began meanwhile wrote after this, so its secret stands.
        if (!stillCurrent()) {
            end(std::nullopt);
            co_return;
        }
        if (std::exchange(m_unreachableRefreshes, 0) > 0)
            Log::info(QStringLiteral("Token refresh succeeded; the service answers again"));
        setState({ SessionStatus::LoggedIn, s });
        end(s);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that comes after the session changed is not this session's to act on.
    if (!stillCurrent()) {
        end(std::nullopt);
        co_return;
    }
    if (!answered && !refusesToken(failure)) {
        // Said once per outage; the requests that needed the refresh fail as network failures.
        Log::write(m_unreachableRefreshes++ == 0 ? Log::Level::Warning : Log::Level::Debug,
            QStringLiteral("Token refresh failed; keeping the session until the service answers"), describe(failure));
        end(std::nullopt, unreachable(failure));
        co_return;
    }
    Log::error(QStringLiteral("Token refresh failed; logging out"), describe(failure));
    try {
        co_await signOut();
    } catch (...) {
    }
    end(std::nullopt);
}

} // namespace dorvik
