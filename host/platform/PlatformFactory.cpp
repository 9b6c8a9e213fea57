#include "host/platform/PlatformFactory.h"

#if defined(Q_OS_LINUX)
#include "host/platform/linux/LibsecretBackend.h"
#include "host/platform/linux/XScreenSaverIdleSource.h"
#else
#include "host/platform/fake/FakeIdleSource.h"
#include "host/platform/fake/FakeSecretBackend.h"
#endif

namespace dorvik {

std::unique_ptr<IdleSource> createIdleSource()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<XScreenSaverIdleSource>();
#else
    return std::make_unique<FakeIdleSource>();
#endif
}

std::unique_ptr<SecretBackend> createSecretBackend()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<LibsecretBackend>();
#else
    return std::make_unique<FakeSecretBackend>();
#endif
}

} // namespace dorvik
