#pragma once

#include "ui/service/Transport.h"

namespace dorvik {

class SessionStore;

// The transport of every application-service client: attaches the access token and the tenant, and
// after a 401 while signed in forces one token refresh and sends the request once more. A second 401
// signs the user out. A refresh that finds the service out of reach fails the request with NetworkError
// and keeps the session.
class AuthorizedFetch final : public Transport {
public:
    AuthorizedFetch(Transport& plain, SessionStore& sessions)
        : m_plain(plain)
        , m_sessions(sessions)
    {
    }

    QCoro::Task<HttpAnswer> send(HttpRequest request) override;

private:
    Transport& m_plain;
    SessionStore& m_sessions;
};

} // namespace dorvik
