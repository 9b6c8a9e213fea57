#pragma once

namespace dorvik {

class HostBridge;
class MainWindow;

// The window facility of the main window ("plugin:window|show", "plugin:window|is_focused", …) and
// the application facility ("plugin:app|version", "plugin:app|identifier"). The window must outlive
// the bridge's use of these commands.
void registerWindowCommands(HostBridge& bridge, MainWindow& window);

} // namespace dorvik
