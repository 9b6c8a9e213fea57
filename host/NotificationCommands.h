#pragma once

#include <memory>

namespace dorvik {

class HostBridge;
class NotificationBackend;

// The notification facility: `plugin:notification|is_permission_granted` (true when a notification
// server answers), `plugin:notification|request_permission` ("granted" or "denied", decided the same
// way) and `plugin:notification|notify` (`title`, optional `body`; null once shown, else rejected
// with the failure's text). The bridge keeps the backend alive as long as the commands.
void registerNotificationCommands(HostBridge& bridge, std::shared_ptr<NotificationBackend> backend);

// The same with this platform's backend.
void registerNotificationCommands(HostBridge& bridge);

} // namespace dorvik
