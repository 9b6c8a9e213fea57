#pragma once

#include <QString>

#include <functional>

namespace dorvik {

class HostBridge;

// `set_dock_visible` (`visible`): records the choice in `dock_hidden` in `configDir` ("1" hidden,
// "0" shown) and then applies it through `setTaskbarVisible`. Storage failures are only logged; the
// command always answers null. An empty `configDir` skips the file.
void registerDockCommand(
    HostBridge& bridge, const QString& configDir, std::function<void(bool visible)> setTaskbarVisible);

} // namespace dorvik
