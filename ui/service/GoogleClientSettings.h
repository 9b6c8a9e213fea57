#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace dorvik {

// The OAuth client registered for this program with Google (an installed-application client). Google
// sign-in is offered only when both values are set.
struct GoogleClientSettings {
    QString clientId;
    QString clientSecret;

    [[nodiscard]] bool isOffered() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }

    // The values the program was built with, each replaced by DORVIK_GOOGLE_CLIENT_ID or
    // DORVIK_GOOGLE_CLIENT_SECRET when that variable is set (set but empty hides Google sign-in).
    // Like every development override, they apply only with a stand-in Google on this machine:
    // DORVIK_GOOGLE_AUTH_URL and DORVIK_GOOGLE_TOKEN_URL both set to loopback addresses.
    [[nodiscard]] static GoogleClientSettings fromBuild(QString builtClientId, QString builtClientSecret);
    [[nodiscard]] static GoogleClientSettings fromBuild(
        QString builtClientId, QString builtClientSecret, const QProcessEnvironment& environment);
};

} // namespace dorvik
