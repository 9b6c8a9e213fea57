#pragma once

#include "host/platform/IdleSource.h"
#include "host/platform/SecretBackend.h"

#include <memory>

namespace dorvik {

// The backends of this platform; a platform without one gets the fake that answers "can't".
[[nodiscard]] std::unique_ptr<IdleSource> createIdleSource();
[[nodiscard]] std::unique_ptr<SecretBackend> createSecretBackend();

} // namespace dorvik
