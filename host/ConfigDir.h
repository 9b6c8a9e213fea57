#pragma once

#include <QString>

namespace dorvik {

// The per-user configuration folder: $XDG_CONFIG_HOME/com.karvelin.dorvik.desktop (by default under
// ~/.config). Empty when no home folder can be determined.
[[nodiscard]] QString configDir();

} // namespace dorvik
