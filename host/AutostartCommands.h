#pragma once

namespace dorvik {

class AutostartBackend;
class HostBridge;

// `plugin:autostart|enable`, `plugin:autostart|disable` (both null) and `plugin:autostart|is_enabled`
// (boolean); a failure rejects with the backend's text. `backend` must outlive `bridge`.
void registerAutostartCommands(HostBridge& bridge, AutostartBackend& backend);

} // namespace dorvik
