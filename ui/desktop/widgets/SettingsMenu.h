#pragma once

#include "ui/desktop/widgets/SignedInServices.h"

class QMenu;
class QToolButton;

namespace dorvik {

// The settings menu of the header, in its fixed order: heading with the signed-in address,
// separator, "Server settings…", separator, "Sign out", separator, version line. The desktop
// preferences join between the first separator and "Server settings…".
[[nodiscard]] QMenu* buildSettingsMenu(const SignedInServices& services, QToolButton* button);

} // namespace dorvik
