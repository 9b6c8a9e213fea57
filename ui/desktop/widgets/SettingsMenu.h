#pragma once

#include "ui/desktop/widgets/SignedInServices.h"

class QMenu;
class QToolButton;

namespace dorvik {

class ScreenDialogs;

// The settings menu of the header, in its fixed order: heading with the signed-in address,
// separator, the desktop preferences ("Launch at login", the "Idle detection" and "Long-timer
// reminder" submenus, "Global shortcut", and where there is no Windows taskbar "Stop the timer when
// the computer shuts down" and "Hide Dock icon"),
// "Server settings…", separator, "Sign out", separator, version line. The preferences shown are
// read as the menu is built and change afterwards only through the menu and its dialogs; launch at
// login and the version are asked of the host. The dialogs it opens go through `dialogs`, which must
// outlive the menu.
[[nodiscard]] QMenu* buildSettingsMenu(const SignedInServices& services, ScreenDialogs& dialogs, QToolButton* button);

} // namespace dorvik
