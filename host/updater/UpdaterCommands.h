#pragma once

#include "host/updater/UpdaterSettings.h"

namespace dorvik {

class HostBridge;
class PackageInstaller;
class Updater;

// The update facility's commands:
//   `plugin:updater|check` (no arguments): null, or {rid, version, currentVersion, date, body, rawJson};
//   `plugin:updater|download` (`rid`, `onEvent`: a channel): null once the package is verified;
//   `plugin:updater|install` (`rid`): null once the installer installed the verified package;
//   `plugin:updater|download_and_install` (`rid`, `onEvent`): both.
// The channel receives {"event":"Started","data":{"contentLength":n|null}}, then
// {"event":"Progress","data":{"chunkLength":n}} per piece, then {"event":"Finished"}.
// The updater belongs to the bridge; `installer` must outlive the bridge.
Updater& registerUpdaterCommands(HostBridge& bridge, PackageInstaller& installer, UpdaterSettings settings);

} // namespace dorvik
