#pragma once

#include "host/google/GoogleEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace dorvik {

// Periods and limits of one Google sign-in. Defaults are the product's; tests shorten them.
struct GoogleSignInSettings {
    using ms = std::chrono::milliseconds;

    GoogleEndpoints endpoints;
    ms deadline { 300'000 }; // the browser must come back within this, counted from when it was opened
    ms acceptPoll { 100 }; // longest wait for a connection before the deadline is checked again
    // An accepted connection must send its request line within this; one that doesn't is dropped
    // and the run goes on waiting (a browser may open a connection it never uses).
    ms readLimit { 10'000 };
    ms tokenLimit { 60'000 }; // the token endpoint must have answered within this
    qint64 maxTokenAnswerBytes = 1 << 20;
};

struct GoogleTokens {
    QString accessToken;
    QString idToken;
};

// Tokens, or the one failure text the run ended with.
struct GoogleSignInOutcome {
    std::optional<GoogleTokens> tokens;
    QString failure;
};

// Opens the authorization address in the browser; nullopt once asked, else the error text. May block
// the run's thread until the browser was asked.
using OpenBrowser = std::function<std::optional<QString>(const QUrl&)>;

// One loopback sign-in with PKCE from start to end, blocking the calling thread (never the main
// thread): a listener on 127.0.0.1 at a port the system picks, the authorization page in the browser,
// the browser's callback answered with a short page, the code traded for tokens. The listener is
// closed however the run ends. Setting `stop` ends a waiting run soon with a failure (shutdown).
// Nothing secret (verifier, code, tokens, client secret) is ever logged.
[[nodiscard]] GoogleSignInOutcome runGoogleSignIn(const QString& clientId, const QString& clientSecret,
    const GoogleSignInSettings& settings, const OpenBrowser& openBrowser, const std::atomic<bool>& stop);

// application/x-www-form-urlencoded serialisation of the UTF-8 bytes: letters, digits and * - . _
// stay, a space becomes '+', every other byte %XX in upper case.
[[nodiscard]] QByteArray formEncode(const QString& value);

} // namespace dorvik
