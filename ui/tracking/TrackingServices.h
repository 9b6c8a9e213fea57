#pragma once

#include "ui/service/WireFormat.h"

#include <QString>

#include <optional>

namespace dorvik {

class ServiceClientCache;
class SessionStore;

// What every part of the tracking context reaches the service with: the clients, the signed-in user,
// and the connection id sent as `connectionId` with every change, so that the hub's echo of it can be
// recognised. Both references must outlive the parts.
struct TrackingServices {
    ServiceClientCache& clients;
    const SessionStore& sessions;
    QString connectionId;

    // None once signed out while the screen is not yet gone: there is nobody to ask for.
    [[nodiscard]] std::optional<qint64> userId() const;
    // The user as a query parameter. No session gives the client's own "cannot be null" refusal
    // instead of a request for nobody.
    [[nodiscard]] wire::Param<qint64> userParam() const;
};

} // namespace dorvik
