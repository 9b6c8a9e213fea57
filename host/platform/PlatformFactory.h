#pragma once

#include "host/platform/AutostartBackend.h"
#include "host/platform/AwaySource.h"
#include "host/platform/GlobalShortcutBackend.h"
#include "host/platform/IdleSource.h"
#include "host/platform/PackageInstaller.h"
#include "host/platform/SecretBackend.h"
#include "host/platform/ShutdownSource.h"
#include "lib/clock/Clock.h"
#include "lib/clock/Timing.h"

#include <memory>

namespace dorvik {

// The backends of this platform; a platform without one gets the fake that answers "can't".
// Idle time for this session (X11 or Wayland, chosen by what it offers), its moments read from `clock`
// (which must outlive the source). Made in platform/IdleSourceFactory.cpp.
[[nodiscard]] std::unique_ptr<IdleSource> createIdleSource(const Clock& clock = Clock::system());
// Sleep and screen lock, their moments read from `clock` (which must outlive the source).
[[nodiscard]] std::unique_ptr<AwaySource> createAwaySource(const Clock& clock);
// The start of a shutdown, its moment read from `clock` (which must outlive the source).
[[nodiscard]] std::unique_ptr<ShutdownSource> createShutdownSource(const Clock& clock);
[[nodiscard]] std::unique_ptr<SecretBackend> createSecretBackend();
// Global shortcuts for this session: X11 key grabs, or in a Wayland session (XWayland or not) the
// desktop portal, waiting for its answers as long as `timing` says.
[[nodiscard]] std::unique_ptr<GlobalShortcutBackend> createGlobalShortcutBackend(const Timing& timing = Timing {});
// Launch at login of this process's own executable.
[[nodiscard]] std::unique_ptr<AutostartBackend> createAutostartBackend();
// Installs verified update packages (behind the system's authorisation prompt). Main thread.
[[nodiscard]] std::unique_ptr<PackageInstaller> createPackageInstaller();

} // namespace dorvik
