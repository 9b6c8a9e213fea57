#include "host/AppIdentity.h"

#include "dorvik/Version.h"

namespace dorvik::identity {

// Here, not in the header: a new version rebuilds this file alone.
const QLatin1StringView version { build::version, sizeof(build::version) - 1 };

} // namespace dorvik::identity
