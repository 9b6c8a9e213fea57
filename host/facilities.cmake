# Idle watcher, secret store, dock flag, global shortcuts, launch at login and the platform backends
# behind them. Only platform/PlatformFactory.cpp includes a backend header.
set(DORVIK_FACILITY_BACKENDS
    platform/fake/FakeIdleSource.h platform/fake/FakeIdleSource.cpp
    platform/fake/FakeAwaySource.h
    platform/fake/FakeSecretBackend.h platform/fake/FakeSecretBackend.cpp
    platform/fake/FakeGlobalShortcuts.h platform/fake/FakeGlobalShortcuts.cpp
    platform/fake/FakeAutostart.h
    platform/fake/FakePackageInstaller.h platform/fake/FakePackageInstaller.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND DORVIK_FACILITY_BACKENDS
        platform/linux/LibsecretBackend.h platform/linux/LibsecretBackend.cpp
        platform/linux/XScreenSaverIdleSource.h platform/linux/XScreenSaverIdleSource.cpp
        platform/linux/LogindAwayMonitor.h platform/linux/LogindAwayMonitor.cpp
        platform/linux/X11GlobalShortcuts.h platform/linux/X11GlobalShortcuts.cpp
        platform/linux/XdgAutostart.h platform/linux/XdgAutostart.cpp
        platform/linux/PkexecAptInstaller.h platform/linux/PkexecAptInstaller.cpp)
endif()

dorvik_library(dorvik_host_facilities
    SOURCES
        platform/IdleSource.h
        platform/AwaySource.h
        platform/SecretBackend.h
        platform/Accelerator.h platform/Accelerator.cpp
        platform/GlobalShortcutBackend.h
        platform/AutostartBackend.h
        platform/PackageInstaller.h
        platform/PlatformFactory.h platform/PlatformFactory.cpp
        ${DORVIK_FACILITY_BACKENDS}
        IdleWatcher.h IdleWatcher.cpp
        IdleCommands.h IdleCommands.cpp
        SecretCommands.h SecretCommands.cpp
        DockFlag.h DockFlag.cpp
        GlobalShortcutCommands.h GlobalShortcutCommands.cpp
        AutostartCommands.h AutostartCommands.cpp
    LINKS dorvik_host_core Qt6::Core Qt6::Gui Qt6::Concurrent Qt6::DBus PkgConfig::LIBSECRET PkgConfig::XSS)
