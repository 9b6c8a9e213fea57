#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/JsonObjectWriter.h"

#include <QByteArray>
#include <QVariant>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

class GoogleStandIn;
class Store;
struct DevServerOptions;

// The token routes under /api/TokenAuth/: sign-in with a password, sign-in with Google, and the
// refresh of an access token. Each gives the `result` of its answer; a refusal is thrown as ApiError.
class TokenRoutes {
public:
    // `google` is asked who the access codes of Google sign-ins belong to. Every reference must
    // outlive the routes.
    TokenRoutes(Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google);

    QByteArray authenticate(const HttpRequest& request);
    QByteArray externalAuthenticate(const HttpRequest& request);
    QByteArray refreshToken(const HttpRequest& request);

private:
    // Appends the signed-in members of a sign-in answer, issuing the tokens.
    JsonObjectWriter& addSignedIn(JsonObjectWriter& result, qint64 userId, const QVariant& tenantId);
    [[nodiscard]] qint64 nowMs() const;

    Store& m_store;
    const DevServerOptions& m_options;
    const Clock& m_clock;
    const GoogleStandIn& m_google;
};

} // namespace dorvik::devserver
