#pragma once

namespace dorvik {

class GlobalShortcutBackend;
class HostBridge;

// `plugin:global-shortcut|register` (`shortcuts`: accelerator texts, `handler`: a channel id),
// `plugin:global-shortcut|unregister` (`shortcuts`) and `plugin:global-shortcut|is_registered`
// (`shortcut`). Each key event of a registered shortcut goes to its channel as
// {"shortcut": text as registered, "id": number of the registration, "state": "Pressed"|"Released"}.
// `backend` must outlive `bridge`.
void registerGlobalShortcutCommands(HostBridge& bridge, GlobalShortcutBackend& backend);

} // namespace dorvik
