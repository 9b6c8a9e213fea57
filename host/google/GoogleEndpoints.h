#pragma once

#include <QString>
#include <QUrl>

namespace dorvik {

// Google's authorization and token endpoints. The build settings give them (Google's own addresses
// by default); for development and tests DORVIK_GOOGLE_AUTH_URL and DORVIK_GOOGLE_TOKEN_URL replace
// them, but only together and only when both name a loopback host, so an environment variable can
// never send a user's sign-in, or half of it, to a third party.
struct GoogleEndpoints {
    QUrl authorization;
    QUrl token;
};

[[nodiscard]] GoogleEndpoints googleEndpoints();

// True for an http(s) address whose host is 127.0.0.0/8, ::1 or "localhost".
[[nodiscard]] bool isLoopbackAddress(const QUrl& url);

// The address in environment variable `variable` when it is set and a loopback address, else
// `fallback`. An override that is not loopback is ignored (and said so on standard error).
[[nodiscard]] QUrl loopbackOverride(const char* variable, const QUrl& fallback);

} // namespace dorvik
