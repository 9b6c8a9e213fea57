#pragma once

namespace dorvik {

class GlobalShortcutBackend;
class HostBridge;

// `plugin:global-shortcut|register` (`shortcuts`: accelerator texts, `handler`: a channel id),
// `plugin:global-shortcut|unregister` (`shortcuts`), `plugin:global-shortcut|is_registered`
// (`shortcut`) and `plugin:global-shortcut|describe` (`shortcut`). Each key event of a registered
// shortcut goes to its channel as
// {"shortcut": text as registered, "id": number of the registration, "state": "Pressed"|"Released"}.
// `register` answers once the backend has (a desktop may ask the user first); a combination given
// back meanwhile is not kept, and its call is rejected. `describe` answers
// {"registered": bool, "trigger": the desktop's keys or null, "setByDesktop": bool,
// "unavailable": why no shortcut can be had here, or null}. `backend` must outlive `bridge`.
void registerGlobalShortcutCommands(HostBridge& bridge, GlobalShortcutBackend& backend);

} // namespace dorvik
