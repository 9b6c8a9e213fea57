#pragma once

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
    [[nodiscard]] static GoogleClientSettings fromBuild(QString builtClientId, QString builtClientSecret);
};

} // namespace dorvik
