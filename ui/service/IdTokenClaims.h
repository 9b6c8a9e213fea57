#pragma once

#include <QJsonObject>
#include <QString>

namespace dorvik {

// The claims of a JSON Web Token: the part between the first and the second ".", base64url-decoded
// (missing "=" padding accepted), read as UTF-8 and parsed as a JSON object. The signature is not
// checked. Throws ClientError saying which step failed.
[[nodiscard]] QJsonObject idTokenClaims(const QString& idToken);

// The Google identity an ID token names: its `sub` and `email` claims, both non-empty; otherwise
// ClientError "Google sign-in returned no identity.".
struct GoogleIdentity {
    QString subject;
    QString email;

    [[nodiscard]] static GoogleIdentity fromIdToken(const QString& idToken);
};

} // namespace dorvik
