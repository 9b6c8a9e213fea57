/*
 * Finds the signed-in user in the session store and gives it to the service calls, as an optional
 * id or as a query parameter that is null when nobody is signed in.
 */
#include "ui/tracking/TrackingServices.h"

#include "ui/service/SessionStore.h"

namespace dorvik {

std::optional<qint64> TrackingServices::userId() const
{
    const std::optional<Session>& session = sessions.state().session;
    return session ? std::optional<qint64>(session->userId) : std::nullopt;
}

wire::Param<qint64> TrackingServices::userParam() const
{
    const std::optional<qint64> user = userId();
    return user ? wire::Param<qint64>(*user) : wire::Param<qint64>(nullptr);
}

} // namespace dorvik
