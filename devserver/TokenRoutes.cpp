/*
 * Answers the three token routes from the SQLite store. A password sign-in and a Google sign-in
 * each resolve a user and its tenant, then addSignedIn issues fresh access, encrypted and refresh
 * tokens through the Store and appends the members both answers share. A refresh checks a refresh
 * token that has not expired and issues only new access tokens. The current time comes from the
 * injected Clock, so tests can move it. Every refusal leaves as a thrown ApiError, and the Google
 * sign-in holds one Store transaction, so a link it writes is rolled back when the request is
 * refused.
 */
#include "devserver/TokenRoutes.h"

#include "devserver/ApiError.h"
#include "devserver/DevServerOptions.h"
#include "devserver/GoogleStandIn.h"
#include "devserver/RequestFields.h"
#include "devserver/Store.h"
#include "lib/clock/Clock.h"

#include <QJsonArray>
#include <QSqlQuery>

namespace dorvik::devserver {

TokenRoutes::TokenRoutes(Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google)
    : m_store(store)
    , m_options(options)
    , m_clock(clock)
    , m_google(google)
{
}

qint64 TokenRoutes::nowMs() const
{
    return m_clock.nowMs();
}

QByteArray TokenRoutes::authenticate(const HttpRequest& request)
{
    // Fields are read and checked in this order, so a missing email is reported before a missing
    // password.
    const QJsonObject body = bodyObject(request);
    const QString email = requiredString(body, "emailAddress", "EmailAddress").trimmed();
    const std::optional<QString> password = optString(body, "password");
    if (!password || password->isEmpty())
        throw ApiError::validation(QStringLiteral("The Password field is required."), QStringLiteral("password"));
    // rememberClient and singleSignIn are read, but this route does not use their values.
    optBool(body, "rememberClient");
    optBool(body, "singleSignIn");
    const std::optional<qint64> tenant = tenantHeader(request);

    // One error serves an unknown address, a missing or wrong password and a tenant mismatch, so
    // the answer does not tell which check failed.
    const ApiError loginFailed
        = ApiError::userFriendly(QStringLiteral("Login failed!"), QStringLiteral("Invalid user name or password"));
    // COLLATE NOCASE matches the trimmed address regardless of letter case (ASCII letters only, in
    // SQLite).
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT id, tenant_id, password, requires_two_factor FROM users WHERE email = ? COLLATE NOCASE"),
        { email });
    if (!q.next())
        throw loginFailed;
    const qint64 userId = q.value(0).toLongLong();
    const QVariant tenantId = q.value(1);
    // A user whose stored password is null always fails here, so such an account cannot sign in
    // with a password.
    if (q.value(2).isNull() || !Store::checkPassword(*password, q.value(2).toString()))
        throw loginFailed;
    // With a tenant header, the user must belong to exactly that tenant, and a user without a
    // tenant is refused. Without the header, any user passes.
    if (tenant && (tenantId.isNull() || tenantId.toLongLong() != *tenant))
        throw loginFailed;

    JsonObjectWriter result;
    result.add("shouldResetPassword", false);
    // Column 3 is requires_two_factor. Such a user gets the full answer layout with every token
    // member null and both expiries 0, so clients read one layout either way.
    if (q.value(3).toBool()) {
        // No token leaves the service before the second factor, which this stand-in never takes.
        return result.add("requiresTwoFactorVerification", true)
            .add("twoFactorAuthProviders", QJsonArray { QStringLiteral("Email") })
            .add("twoFactorRememberClientToken", QJsonValue::Null)
            .add("c", QJsonValue::Null)
            .add("loggedIntoUserId", QJsonValue::Null)
            .add("loggedIntoTenantId", QJsonValue::Null)
            .add("hasClientPortalAccess", false)
            .add("tenantAccounts", QJsonArray())
            .add("accessTokenIsForTenant", QJsonValue::Null)
            .add("accessToken", QJsonValue::Null)
            .add("encryptedAccessToken", QJsonValue::Null)
            .add("expireInSeconds", 0)
            .add("waitingForActivation", false)
            .add("returnUrl", QJsonValue::Null)
            .add("refreshToken", QJsonValue::Null)
            .add("refreshTokenExpireInSeconds", 0)
            .add("hasCompletedOnBoarding", true)
            .bytes();
    }
    // The four two-factor members come first and addSignedIn appends the rest, keeping the member
    // order of the two-factor answer.
    result.add("requiresTwoFactorVerification", false)
        .add("twoFactorAuthProviders", QJsonValue::Null)
        .add("twoFactorRememberClientToken", QJsonValue::Null)
        .add("c", QJsonValue::Null);
    return addSignedIn(result, userId, tenantId).bytes();
}

QByteArray TokenRoutes::externalAuthenticate(const HttpRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QString provider = requiredString(body, "authProvider", "AuthProvider");
    const QString providerKey = requiredString(body, "providerKey", "ProviderKey");
    const QString accessCode = requiredString(body, "providerAccessCode", "ProviderAccessCode");
    optBool(body, "singleSignIn");
    optBool(body, "loginToDefaultTenant");
    optBool(body, "loginToHost");
    // Only Google is known, in any letter case, so "google" passes too. The three flags above are
    // read, but their values are not used.
    if (provider.compare(QLatin1String("Google"), Qt::CaseInsensitive) != 0)
        throw ApiError::userFriendly(QStringLiteral("Unknown external login provider: %1").arg(provider));
    // A key of up to 255 characters is accepted; a longer one is refused before m_google is asked.
    if (providerKey.size() > 255)
        throw ApiError::validation(QStringLiteral("The ProviderKey field is too long."), QStringLiteral("providerKey"));
    const std::optional<qint64> tenant = tenantHeader(request);

    // Google vouches for the access code: only an account it issued that code to, under the subject the
    // caller names, signs in. Nothing else in the request says who the caller is.
    const std::optional<GoogleIdentity> identity = m_google.identityForAccessToken(accessCode);
    // The identity must exist, carry exactly providerKey as its subject and have a non-blank
    // email, because that email finds the user on a first sign-in.
    if (!identity || identity->sub != providerKey || identity->email.trimmed().isEmpty())
        throw ApiError::userFriendly(QStringLiteral("Could not validate external user"));

    // The lookup, a possible link insert and the tenant check share this transaction. Any throw
    // below passes through its destructor, which rolls the insert back.
    Store::Transaction transaction(m_store);
    qint64 userId = 0;
    QVariant tenantId;
    // A known link decides the user directly, whatever email the identity now carries.
    QSqlQuery q = m_store.exec(QStringLiteral("SELECT u.id, u.tenant_id FROM external_logins l JOIN users u ON"
                                              " u.id = l.user_id WHERE l.provider = 'Google' AND l.provider_key = ?"),
        { providerKey });
    if (q.next()) {
        userId = q.value(0).toLongLong();
        tenantId = q.value(1);
    } else {
        // The first Google sign-in of a user links the Google account to the user with its address.
        QSqlQuery byEmail = m_store.exec(
            QStringLiteral("SELECT id, tenant_id FROM users WHERE email = ? COLLATE NOCASE"), { identity->email });
        if (!byEmail.next())
            throw ApiError::userFriendly(QStringLiteral("Login failed!"),
                QStringLiteral("There is no user with the e-mail address %1.").arg(identity->email));
        userId = byEmail.value(0).toLongLong();
        tenantId = byEmail.value(1);
        // The new link lets later sign-ins with this subject find the user through external_logins
        // without the email.
        m_store.exec(
            QStringLiteral("INSERT INTO external_logins(provider, provider_key, user_id) VALUES('Google', ?, ?)"),
            { providerKey, userId });
    }
    // This is the same tenant rule as the password sign-in. It throws before the commit, so a link
    // inserted just above is not kept, and the next attempt matches by address again.
    if (tenant && (tenantId.isNull() || tenantId.toLongLong() != *tenant))
        throw ApiError::userFriendly(
            QStringLiteral("Login failed!"), QStringLiteral("This external login belongs to another tenant."));
    // The transaction is committed before addSignedIn runs, so issuing the tokens happens after
    // it.
    transaction.commit();
    JsonObjectWriter result;
    return addSignedIn(result, userId, tenantId).bytes();
}

// The answer reports the same lifetimes that are passed to issueTokens. The tenant appears twice,
// as loggedIntoTenantId and accessTokenIsForTenant, and is null when the user has no tenant.
JsonObjectWriter& TokenRoutes::addSignedIn(JsonObjectWriter& result, qint64 userId, const QVariant& tenantId)
{
    // The members both sign-in answers share, in their order, with freshly issued tokens.
    const Store::IssuedTokens tokens
        = m_store.issueTokens(userId, nowMs(), m_options.accessTokenSeconds, m_options.refreshTokenSeconds);
    const QJsonValue tenantJson = tenantId.isNull() ? QJsonValue() : QJsonValue(tenantId.toLongLong());
    return result.add("loggedIntoUserId", userId)
        .add("loggedIntoTenantId", tenantJson)
        .add("hasClientPortalAccess", false)
        .add("tenantAccounts", QJsonArray())
        .add("accessTokenIsForTenant", tenantJson)
        .add("accessToken", tokens.accessToken)
        .add("encryptedAccessToken", tokens.encryptedAccessToken)
        .add("expireInSeconds", m_options.accessTokenSeconds)
        .add("waitingForActivation", false)
        .add("returnUrl", QJsonValue::Null)
        .add("refreshToken", tokens.refreshToken)
        .add("refreshTokenExpireInSeconds", m_options.refreshTokenSeconds)
        .add("hasCompletedOnBoarding", true);
}

// The refresh token comes from the query string, not the body.
QByteArray TokenRoutes::refreshToken(const HttpRequest& request)
{
    const std::optional<QString> token = request.queryValue(QStringLiteral("refreshToken"));
    if (!token || token->isEmpty())
        throw ApiError::validation(
            QStringLiteral("The refreshToken field is required."), QStringLiteral("refreshToken"));
    // allowExpired is left false, so an expired refresh token is treated like an unknown one and
    // the answer is unauthorized.
    const std::optional<Store::TokenOwner> owner = m_store.lookupToken(Store::TokenKind::Refresh, *token, nowMs());
    if (!owner)
        throw ApiError::unauthorized(QStringLiteral("The refresh token is not valid or has expired."));
    // Only access tokens are issued; no new refresh token is made or returned.
    const Store::IssuedTokens tokens = m_store.issueAccessTokens(owner->userId, nowMs(), m_options.accessTokenSeconds);
    return JsonObjectWriter()
        .add("accessToken", tokens.accessToken)
        .add("encryptedAccessToken", tokens.encryptedAccessToken)
        .add("expireInSeconds", m_options.accessTokenSeconds)
        .bytes();
}

} // namespace dorvik::devserver
