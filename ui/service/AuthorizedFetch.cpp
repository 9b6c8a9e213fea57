/*
 * Sends each request through the plain transport, with the current session's token and tenant
 * attached. A 401 while LoggedIn triggers one forced refresh and a resend.
 */
#include "ui/service/AuthorizedFetch.h"

#include "ui/common/Log.h"
#include "ui/service/SessionStore.h"

namespace dorvik {

QCoro::Task<HttpAnswer> AuthorizedFetch::send(HttpRequest request)
{
    const std::optional<Session> session = co_await m_sessions.currentSession();
    if (session) {
        request.setHeader("Authorization", "Bearer " + session->accessToken.toUtf8());
        if (session->tenantId)
            request.setHeader("Abp.TenantId", QByteArray::number(*session->tenantId));
    }
    HttpAnswer answer = co_await m_plain.send(request);
    // Any other status, or a 401 while not LoggedIn, is returned untouched and no refresh is
    // tried.
    if (answer.status != 401 || m_sessions.state().status != SessionStatus::LoggedIn)
        co_return answer;

    Log::warning(QStringLiteral("401 from API; forcing token refresh and retrying once"));
    const std::optional<Session> refreshed = co_await m_sessions.forcedRefresh();
    // With no refreshed session, the caller gets the first 401 answer.
    if (!refreshed)
        co_return answer;
    // Only the token header is replaced; the tenant header set from the earlier session stays on
    // the request.
    request.setHeader("Authorization", "Bearer " + refreshed->accessToken.toUtf8());
    answer = co_await m_plain.send(request);
    if (answer.status == 401) {
        try {
            co_await m_sessions.signOut();
        } catch (...) {
            // The caller gets the 401 either way; a failed secret deletion leaves the state as it was.
        }
    }
    co_return answer;
}

} // namespace dorvik
