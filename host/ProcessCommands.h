#pragma once

#include <functional>

namespace dorvik {

class HostBridge;

// The process facility: `plugin:process|restart` starts this program again, with the arguments it
// was given, and then ends this run with exit code 0 through the event loop, so that everything is
// closed as at quit. `beforeRestart` runs first (it saves what the new run restores). When the new
// process cannot be started, the call is rejected and this run goes on.
void registerProcessCommands(HostBridge& bridge, std::function<void()> beforeRestart);

} // namespace dorvik
