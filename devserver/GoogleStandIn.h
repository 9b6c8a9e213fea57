#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

// Who the stand-in Google says signed in.
struct GoogleIdentity {
    QString sub; // Google's stable account id, made from the address
    QString email;
    QString name;
};

// A stand-in Google for the desktop's loopback sign-in (OAuth 2.0 for installed apps with PKCE),
// on the service's own port:
//
//   GET  /google/auth    authorization endpoint. No consent page: the browser is sent straight back
//                        with 302 to `redirect_uri` + "?state=…&code=…&scope=…". Requires
//                        `client_id`, `redirect_uri` (http on a loopback host), `response_type`=code,
//                        `code_challenge` with `code_challenge_method`=S256 and a `scope` with
//                        openid; otherwise it answers 400 with a text and does not redirect.
//                        The account signed in is `login_hint` when given, else the current account.
//                        The account denied@dorvik.test is refused: "?error=access_denied&state=…".
//   POST /google/token   token endpoint, form body `code`, `client_id`, `client_secret`,
//                        `redirect_uri`, `grant_type`=authorization_code, `code_verifier`. Checks that
//                        a client secret is sent, that the code was issued here (once, for 10 minutes),
//                        that client id and redirect_uri equal those of its authorization, and the
//                        verifier against the challenge (S256). Answers 200 {access_token, expires_in,
//                        scope, token_type, id_token} or 400 {"error": …, "error_description": …}.
//   POST /google/dev/account?email=ADDRESS
//                        makes ADDRESS the current account for later authorizations (204). The
//                        default is jürgen@dorvik.test (non-ASCII on purpose).
//
// id_token: a JWT (HS256, with a key made at start) whose claims are iss, azp, aud, sub, email,
// email_verified, name, iat and exp. The service's external sign-in asks identityForAccessToken()
// who an access token issued here belongs to.
class GoogleStandIn final {
public:
    explicit GoogleStandIn(const Clock& clock);

    // The answer when `request` is one of its routes.
    [[nodiscard]] std::optional<HttpResponse> handle(const HttpRequest& request);

    // The account of an access token this stand-in issued and that has not expired.
    [[nodiscard]] std::optional<GoogleIdentity> identityForAccessToken(const QString& accessToken) const;

    [[nodiscard]] static GoogleIdentity identityFor(const QString& email);
    [[nodiscard]] static QString defaultAccount() { return QStringLiteral("j\u00fcrgen@dorvik.test"); }
    [[nodiscard]] static QString deniedAccount() { return QStringLiteral("denied@dorvik.test"); }

    static constexpr qint64 codeLifetimeMs = 10 * 60 * 1000;
    static constexpr qint64 accessTokenLifetimeS = 3599;

private:
    struct Grant {
        QString clientId;
        QString redirectUri;
        QString challenge;
        QString scope;
        GoogleIdentity identity;
        qint64 expiresAtMs = 0;
    };
    struct IssuedToken {
        GoogleIdentity identity;
        qint64 expiresAtMs = 0;
    };

    HttpResponse authorize(const HttpRequest& request);
    HttpResponse token(const HttpRequest& request);
    [[nodiscard]] QByteArray idToken(const Grant& grant) const;
    void forgetExpired();

    const Clock& m_clock;
    QByteArray m_signingKey;
    QString m_account;
    QHash<QString, Grant> m_grants; // by authorization code
    QHash<QString, IssuedToken> m_tokens; // by access token
};

} // namespace dorvik::devserver
