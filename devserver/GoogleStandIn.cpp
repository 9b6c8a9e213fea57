/*
 * Serves a local OAuth 2.0 authorization-code flow with PKCE. authorize validates the query and
 * redirects back with a one-time code stored as a Grant; token exchanges that code for a random
 * access token and an HS256-signed id_token; a dev route changes the default account. Grants and
 * tokens live in two hashes, keyed by code and by token, and expire by the Clock; forgetExpired
 * prunes both before a code is issued or redeemed. identityForAccessToken is how other code learns
 * whose token it holds, and it checks expiry itself.
 */
#include "devserver/GoogleStandIn.h"

#include "devserver/JsonObjectWriter.h"
#include "lib/clock/Clock.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

namespace dorvik::devserver {
namespace {

QByteArray base64Url(const QByteArray& bytes)
{
    // Unpadded base64url, the form JWT segments and PKCE S256 use: 32 bytes give 43 characters
    // instead of 44 with a trailing '='.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Draws from the operating system's random source; the signing key, codes and access tokens
    // all come from here.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray formEncode(const QString& value)
{
    // Letters, digits and *-._ plus space stay literal, '~' is forced to a percent escape, and
    // spaces then become '+'. For example, "a b~" becomes "a+b%7E".
    QByteArray encoded = value.toUtf8().toPercentEncoding(QByteArrayLiteral("*-._ "), QByteArrayLiteral("~"));
    encoded.replace(' ', '+');
    return encoded;
}

// The value of an OAuth parameter: names are exact, and a repeated parameter counts as malformed
// (`repeated` is set), as Google has it.
std::optional<QString> param(const QList<QPair<QString, QString>>& pairs, const QString& name, bool* repeated)
{
    // A later duplicate overwrites the value, but callers act on the flag. The flag is only ever
    // set, never cleared, so one flag can be shared across many lookups.
    std::optional<QString> value;
    for (const auto& [key, v] : pairs) {
        if (key != name)
            continue;
        if (value)
            *repeated = true;
        value = v;
    }
    return value;
}

bool isLoopbackRedirect(const QString& address)
{
    // Only a strictly parsed http URL with a non-empty host and no fragment gets past this.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.hasFragment() || url.host().isEmpty())
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

// RFC 7636: 43 to 128 characters of A-Z a-z 0-9 - . _ ~
bool isPkceText(const QString& text)
{
    // Length is counted in UTF-16 units. Any non-ASCII unit fails the character test below anyway.
    if (text.size() < 43 || text.size() > 128)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '~';
        if (!ok)
            return false;
    }
    return true;
}

// Token-endpoint failures are JSON with status 400 and no-store, so the client can read `error`
// and `error_description`.
HttpResponse oauthError(const char* error, const QString& description)
{
    HttpResponse response = HttpResponse::json(
        400, JsonObjectWriter().add("error", QString::fromLatin1(error)).add("error_description", description).bytes());
    response.headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
    return response;
}

HttpResponse redirect(const QString& redirectUri, const QByteArray& query)
{
    HttpResponse response = HttpResponse::empty(302);
    QByteArray location = redirectUri.toUtf8();
    location += location.contains('?') ? '&' : '?';
    location += query;
    response.headers.append({ QByteArrayLiteral("Location"), location });
    return response;
}

QByteArray stateSuffix(const std::optional<QString>& state)
{
    // The trailing '&' lets callers append code or error directly. With no state nothing is added;
    // an empty state still yields "state=&".
    return state ? QByteArrayLiteral("state=") + formEncode(*state) + '&' : QByteArray();
}

} // namespace

// The 32-byte key is drawn once per instance and signs every id_token it issues.
GoogleStandIn::GoogleStandIn(const Clock& clock)
    : m_clock(clock)
    , m_signingKey(randomBytes(32))
    , m_account(defaultAccount())
{
}

GoogleIdentity GoogleStandIn::identityFor(const QString& email)
{
    // A stable 21-digit id per address, as Google's `sub` is.
    const QByteArray digest = QCryptographicHash::hash(email.toLower().toUtf8(), QCryptographicHash::Sha256);
    QString sub = QStringLiteral("1");
    for (int i = 0; i < 20; ++i)
        sub += QChar(u'0' + static_cast<unsigned char>(digest.at(i)) % 10);
    QString name = email.section(QLatin1Char('@'), 0, 0);
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return { sub, email, name };
}

std::optional<HttpResponse> GoogleStandIn::handle(const HttpRequest& request)
{
    // Any other path yields nullopt, so the caller can try its own routes. A known path with the
    // wrong method gets 405.
    if (request.path == QLatin1String("/google/auth")) {
        if (request.method != "GET")
            return HttpResponse::text(405, "GET only");
        return authorize(request);
    }
    if (request.path == QLatin1String("/google/token")) {
        if (request.method != "POST")
            return HttpResponse::text(405, "POST only");
        return token(request);
    }
    if (request.path == QLatin1String("/google/dev/account")) {
        const std::optional<QString> email = request.queryValue(QStringLiteral("email"));
        // The address must contain '@' and is stored as given. It affects only authorizations made
        // after it; existing grants keep their identity.
        if (request.method != "POST" || !email || !email->contains(QLatin1Char('@')))
            return HttpResponse::text(400, "POST /google/dev/account?email=ADDRESS");
        m_account = *email;
        return HttpResponse::empty(204);
    }
    return std::nullopt;
}

HttpResponse GoogleStandIn::authorize(const HttpRequest& request)
{
    // Every lookup writes to this one flag, so a single check after all eight covers them.
    bool repeated = false;
    const auto get = [&](const char* name) { return param(request.query, QString::fromLatin1(name), &repeated); };
    const std::optional<QString> clientId = get("client_id");
    const std::optional<QString> redirectUri = get("redirect_uri");
    const std::optional<QString> responseType = get("response_type");
    const std::optional<QString> scope = get("scope");
    const std::optional<QString> challenge = get("code_challenge");
    const std::optional<QString> method = get("code_challenge_method");
    const std::optional<QString> state = get("state");
    const std::optional<QString> loginHint = get("login_hint");

    // Like Google, a request that can't be trusted with a redirect gets an error page.
    if (repeated)
        return HttpResponse::text(400, "invalid_request: a parameter is repeated");
    // Up to the scope check, failures are plain-text 400 pages and never redirects. Only once
    // redirect_uri is proven loopback is the browser sent back to it.
    if (!clientId || clientId->isEmpty())
        return HttpResponse::text(400, "invalid_request: client_id is missing");
    if (!redirectUri || !isLoopbackRedirect(*redirectUri))
        return HttpResponse::text(400, "redirect_uri_mismatch: redirect_uri must be http on a loopback host");
    // A missing response_type compares unequal to "code" and is refused.
    if (responseType != QStringLiteral("code"))
        return HttpResponse::text(400, "unsupported_response_type: only code");
    // The challenge must itself be 43 to 128 PKCE characters, and the method must be exactly S256;
    // "plain" is refused.
    if (!challenge || !isPkceText(*challenge) || method != QStringLiteral("S256"))
        return HttpResponse::text(400, "invalid_request: a code_challenge with code_challenge_method S256 is required");
    // Scope is split on spaces: "openid email" passes, "email profile" fails.
    if (!scope || !scope->split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QStringLiteral("openid")))
        return HttpResponse::text(400, "invalid_scope: openid is required");

    // An empty login_hint counts as absent, so the current account is used.
    const QString account = loginHint && !loginHint->isEmpty() ? *loginHint : m_account;
    // The denied account is matched case-insensitively and answered by redirect. state comes
    // first, then error=access_denied, and no grant is stored.
    if (account.compare(deniedAccount(), Qt::CaseInsensitive) == 0)
        return redirect(*redirectUri, stateSuffix(state) + QByteArrayLiteral("error=access_denied"));

    // Pruning before inserting keeps unused, expired codes from piling up.
    forgetExpired();
    // Google's codes carry a '/', so the client's decoding of the callback is put to work.
    const QString code = QStringLiteral("4/") + QString::fromLatin1(base64Url(randomBytes(32)));
    // The grant records everything the token request must match, and expires 600000 ms later. The
    // identity is fixed now, so a later account change does not alter what this code yields.
    m_grants.insert(code,
        Grant { *clientId, *redirectUri, *challenge, *scope, identityFor(account), m_clock.nowMs() + codeLifetimeMs });
    // The code is form-encoded, so "4/" goes out as "4%2F"; spaces in the scope go out as '+'.
    return redirect(*redirectUri,
        stateSuffix(state) + QByteArrayLiteral("code=") + formEncode(code) + QByteArrayLiteral("&scope=")
            + formEncode(*scope));
}

HttpResponse GoogleStandIn::token(const HttpRequest& request)
{
    // A missing header becomes empty and is refused. Lower-casing and startsWith let
    // "Application/X-WWW-Form-Urlencoded; charset=utf-8" through.
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).toLower();
    if (!contentType.startsWith("application/x-www-form-urlencoded"))
        return oauthError("invalid_request", QStringLiteral("The body must be application/x-www-form-urlencoded."));
    const QList<QPair<QString, QString>> form = HttpRequest::parseQuery(request.body);
    bool repeated = false;
    const auto get = [&](const char* name) { return param(form, QString::fromLatin1(name), &repeated); };
    const std::optional<QString> code = get("code");
    const std::optional<QString> clientId = get("client_id");
    const std::optional<QString> clientSecret = get("client_secret");
    const std::optional<QString> redirectUri = get("redirect_uri");
    const std::optional<QString> grantType = get("grant_type");
    const std::optional<QString> verifier = get("code_verifier");
    if (repeated)
        return oauthError("invalid_request", QStringLiteral("A parameter is repeated."));
    // A missing grant_type is reported with an empty value: "Invalid grant_type: ".
    if (grantType != QStringLiteral("authorization_code"))
        return oauthError(
            "unsupported_grant_type", QStringLiteral("Invalid grant_type: %1").arg(grantType.value_or(QString())));
    // The client authenticates before its code is looked at.
    if (!clientId || clientId->isEmpty())
        return oauthError("invalid_request", QStringLiteral("Could not determine client ID from request."));
    if (!clientSecret || clientSecret->isEmpty())
        return oauthError("invalid_request", QStringLiteral("client_secret is missing."));

    forgetExpired();
    // A code is good for one try, whatever its outcome.
    const auto grantIt = code ? m_grants.constFind(*code) : m_grants.constEnd();
    if (grantIt == m_grants.constEnd())
        return oauthError("invalid_grant", QStringLiteral("Malformed auth code."));
    const Grant grant = *grantIt;
    // Erased before the remaining checks, so a client mismatch, wrong redirect_uri or bad verifier
    // also uses the code up. A retry then gets "Malformed auth code."
    m_grants.erase(grantIt);
    if (*clientId != grant.clientId)
        return oauthError("invalid_grant", QStringLiteral("The code was issued to another client."));
    // Comparing optionals means a missing redirect_uri never equals the stored one.
    if (redirectUri != grant.redirectUri)
        return oauthError("redirect_uri_mismatch", QStringLiteral("Bad Request"));
    // S256: base64url of the SHA-256 of the verifier must equal the stored challenge. A 32-byte
    // digest gives the 43-character form that challenge must match.
    if (!verifier || !isPkceText(*verifier)
        || base64Url(QCryptographicHash::hash(verifier->toLatin1(), QCryptographicHash::Sha256))
            != grant.challenge.toLatin1())
        return oauthError("invalid_grant", QStringLiteral("Invalid code verifier."));

    const QString accessToken = QStringLiteral("ya29.standin-") + QString::fromLatin1(base64Url(randomBytes(32)));
    // Stored expiry is 3599 × 1000 = 3599000 ms from now, while expires_in reports the same span
    // in seconds.
    m_tokens.insert(accessToken, IssuedToken { grant.identity, m_clock.nowMs() + accessTokenLifetimeS * 1000 });
    HttpResponse response = HttpResponse::json(200,
        JsonObjectWriter()
            .add("access_token", accessToken)
            .add("expires_in", accessTokenLifetimeS)
            .add("scope", grant.scope)
            .add("token_type", QStringLiteral("Bearer"))
            .add("id_token", QString::fromLatin1(idToken(grant)))
            .bytes());
    // no-store keeps the tokens out of caches.
    response.headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
    return response;
}

QByteArray GoogleStandIn::idToken(const Grant& grant) const
{
    // JWT times are in seconds, and exp = iat + 3599 matches the access token's lifetime.
    const qint64 now = m_clock.nowMs() / 1000;
    const QByteArray header = JsonObjectWriter()
                                  .add("alg", QStringLiteral("HS256"))
                                  .add("kid", QStringLiteral("dorvik-standin"))
                                  .add("typ", QStringLiteral("JWT"))
                                  .bytes();
    const QByteArray claims = JsonObjectWriter()
                                  .add("iss", QStringLiteral("https://accounts.google.com"))
                                  .add("azp", grant.clientId)
                                  .add("aud", grant.clientId)
                                  .add("sub", grant.identity.sub)
                                  .add("email", grant.identity.email)
                                  .add("email_verified", true)
                                  .add("name", grant.identity.name)
                                  .add("iat", now)
                                  .add("exp", now + accessTokenLifetimeS)
                                  .bytes();
    // Signing input is base64url(header) + "." + base64url(claims). The third segment is the
    // base64url of its 32-byte HMAC-SHA256 under the instance key, 43 characters.
    const QByteArray signingInput = base64Url(header) + '.' + base64Url(claims);
    return signingInput + '.'
        + base64Url(QMessageAuthenticationCode::hash(signingInput, m_signingKey, QCryptographicHash::Sha256));
}

std::optional<GoogleIdentity> GoogleStandIn::identityForAccessToken(const QString& accessToken) const
{
    const auto it = m_tokens.constFind(accessToken);
    // Expiry is checked here as well, because this const method cannot prune. A token whose expiry
    // equals now already counts as expired.
    if (it == m_tokens.constEnd() || it->expiresAtMs <= m_clock.nowMs())
        return std::nullopt;
    return it->identity;
}

void GoogleStandIn::forgetExpired()
{
    const qint64 now = m_clock.nowMs();
    // Uses the same <= rule as the lookups, so nothing pruned here would still have been accepted.
    m_grants.removeIf([now](const auto& it) { return it.value().expiresAtMs <= now; });
    m_tokens.removeIf([now](const auto& it) { return it.value().expiresAtMs <= now; });
}

} // namespace dorvik::devserver
