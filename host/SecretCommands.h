#pragma once

namespace dorvik {

class HostBridge;
class SecretBackend;

// `secret_get`, `secret_set` and `secret_delete`. The storage calls block, so they run one at a time,
// in call order, on a worker thread owned by the bridge; answers come back on the main thread.
// `backend` must outlive `bridge`.
void registerSecretCommands(HostBridge& bridge, SecretBackend& backend);

} // namespace dorvik
