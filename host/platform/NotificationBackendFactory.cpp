/*
 * Picks the notification backend at compile time: the freedesktop notifier on Linux, and elsewhere
 * the fake that always refuses.
 */
#include "host/platform/NotificationBackend.h"

#if defined(Q_OS_LINUX)
#include "host/platform/linux/FreedesktopNotifier.h"
#else
#include "host/platform/fake/FakeNotifier.h"
#endif

namespace dorvik {

std::unique_ptr<NotificationBackend> createNotificationBackend()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<FreedesktopNotifier>();
#else
    return std::make_unique<FakeNotifier>();
#endif
}

} // namespace dorvik
