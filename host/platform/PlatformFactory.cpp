/*
 * Builds each platform backend, choosing its class at compile time. Linux gets logind, libsecret,
 * X11 or portal shortcuts, XDG autostart and a pkexec/apt installer. Windows gets its own secret,
 * shortcut and autostart backends, with fakes for away, shutdown and installing. Other platforms
 * get fakes throughout. Each factory hands back a newly made object that the caller owns.
 */
#include "host/platform/PlatformFactory.h"

#if defined(Q_OS_LINUX)
#include "host/platform/IdleSourceChoice.h"
#include "host/platform/linux/LibsecretBackend.h"
#include "host/platform/linux/LogindAwayMonitor.h"
#include "host/platform/linux/LogindShutdownWatcher.h"
#include "host/platform/linux/PkexecAptInstaller.h"
#include "host/platform/linux/PortalGlobalShortcuts.h"
#include "host/platform/linux/X11GlobalShortcuts.h"
#include "host/platform/linux/XdgAutostart.h"
#elif defined(Q_OS_WIN)
#include "host/platform/fake/FakeAwaySource.h"
#include "host/platform/fake/FakePackageInstaller.h"
#include "host/platform/fake/FakeShutdownSource.h"
#include "host/platform/windows/WindowsAutostart.h"
#include "host/platform/windows/WindowsGlobalShortcuts.h"
#include "host/platform/windows/WindowsSecretBackend.h"
#else
#include "host/platform/fake/FakeAutostart.h"
#include "host/platform/fake/FakeAwaySource.h"
#include "host/platform/fake/FakeGlobalShortcuts.h"
#include "host/platform/fake/FakePackageInstaller.h"
#include "host/platform/fake/FakeSecretBackend.h"
#include "host/platform/fake/FakeShutdownSource.h"
#endif

#include "host/AppIdentity.h"

#include <QCoreApplication>

namespace dorvik {

std::unique_ptr<AwaySource> createAwaySource(const Clock& clock)
{
#if defined(Q_OS_LINUX)
    return std::make_unique<LogindAwayMonitor>(clock);
#else
    // Q_UNUSED silences the unused-parameter warning where the fake needs no clock.
    Q_UNUSED(clock);
    return std::make_unique<FakeAwaySource>();
#endif
}

std::unique_ptr<ShutdownSource> createShutdownSource(const Clock& clock)
{
#if defined(Q_OS_LINUX)
    return std::make_unique<LogindShutdownWatcher>(clock);
#else
    Q_UNUSED(clock);
    return std::make_unique<FakeShutdownSource>();
#endif
}

std::unique_ptr<SecretBackend> createSecretBackend()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<LibsecretBackend>();
#elif defined(Q_OS_WIN)
    return std::make_unique<WindowsSecretBackend>();
#else
    return std::make_unique<FakeSecretBackend>();
#endif
}

// Only the portal backend uses `timing`: portalSession and portalBind bound how long it waits for
// the desktop's answers.
std::unique_ptr<GlobalShortcutBackend> createGlobalShortcutBackend(const Timing& timing)
{
#if defined(Q_OS_LINUX)
    // Never an X11 grab in a Wayland session, even with XWayland's display at hand: it would fire only
    // while an X window has the focus. The portal refuses itself where no desktop offers it.
    if (currentSessionKind() == SessionKind::Wayland)
        return std::make_unique<PortalGlobalShortcuts>(
            QString(identity::identifier), PortalGlobalShortcuts::Bounds { timing.portalSession, timing.portalBind });
    // Any session kind other than Wayland, an unknown one included, gets X11 key grabs.
    return std::make_unique<X11GlobalShortcuts>();
#elif defined(Q_OS_WIN)
    Q_UNUSED(timing);
    return std::make_unique<WindowsGlobalShortcuts>();
#else
    Q_UNUSED(timing);
    return std::make_unique<FakeGlobalShortcuts>();
#endif
}

std::unique_ptr<AutostartBackend> createAutostartBackend()
{
#if defined(Q_OS_LINUX)
    // The running executable's own path is handed over as what launch at login should start.
    return std::make_unique<XdgAutostart>(QCoreApplication::applicationFilePath());
#elif defined(Q_OS_WIN)
    return std::make_unique<WindowsAutostart>(QCoreApplication::applicationFilePath());
#else
    return std::make_unique<FakeAutostart>();
#endif
}

std::unique_ptr<PackageInstaller> createPackageInstaller()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<PkexecAptInstaller>();
#else
    // The fake gets the unavailable text as its failure, so every install is answered with it,
    // though the fake still records and reads each package it is handed.
    return std::make_unique<FakePackageInstaller>(FakePackageInstaller::unavailableText());
#endif
}

} // namespace dorvik
