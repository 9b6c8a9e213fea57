# Idle watcher, secret store, dock flag, global shortcuts, launch at login and the platform backends
# behind them. Only platform/PlatformFactory.cpp includes a backend header.
set(DORVIK_FACILITY_BACKENDS
    platform/fake/FakeIdleSource.h platform/fake/FakeIdleSource.cpp
    platform/fake/FakeAwaySource.h
    platform/fake/FakeShutdownSource.h
    platform/fake/FakeSecretBackend.h platform/fake/FakeSecretBackend.cpp
    platform/fake/FakeGlobalShortcuts.h platform/fake/FakeGlobalShortcuts.cpp
    platform/fake/FakeAutostart.h
    platform/fake/FakePackageInstaller.h platform/fake/FakePackageInstaller.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(platform/linux/wayland-protocols.cmake)
    list(APPEND DORVIK_FACILITY_BACKENDS
        platform/linux/LibsecretBackend.h platform/linux/LibsecretBackend.cpp
        platform/linux/XScreenSaverIdleSource.h platform/linux/XScreenSaverIdleSource.cpp
        platform/linux/WaylandIdleTime.h platform/linux/WaylandIdleTime.cpp
        platform/linux/WaylandIdleSource.h platform/linux/WaylandIdleSource.cpp
        platform/linux/MutterIdleMonitorSource.h platform/linux/MutterIdleMonitorSource.cpp
        platform/linux/LogindBus.h platform/linux/LogindBus.cpp
        platform/linux/LogindAwayMonitor.h platform/linux/LogindAwayMonitor.cpp
        platform/linux/LogindShutdownWatcher.h platform/linux/LogindShutdownWatcher.cpp
        platform/linux/X11GlobalShortcuts.h platform/linux/X11GlobalShortcuts.cpp
        platform/linux/PortalShortcutTypes.h platform/linux/PortalShortcutTypes.cpp
        platform/linux/PortalGlobalShortcuts.h platform/linux/PortalGlobalShortcuts.cpp
        platform/linux/XdgAutostart.h platform/linux/XdgAutostart.cpp
        platform/linux/PkexecAptInstaller.h platform/linux/PkexecAptInstaller.cpp)
elseif(WIN32)
    # The Win32 cores (cross-built and tested under Wine on their own) and their Qt adapters.
    include(platform/windows/CMakeLists.txt)
    list(APPEND DORVIK_FACILITY_BACKENDS ${DORVIK_WINDOWS_CORE_SOURCES}
        platform/windows/WindowsSecretBackend.h platform/windows/WindowsSecretBackend.cpp
        platform/windows/WindowsIdleSource.h platform/windows/WindowsIdleSource.cpp
        platform/windows/WindowsGlobalShortcuts.h platform/windows/WindowsGlobalShortcuts.cpp
        platform/windows/WindowsAutostart.h platform/windows/WindowsAutostart.cpp)
endif()

dorvik_library(dorvik_host_facilities
    SOURCES
        platform/IdleSource.h
        platform/IdleSourceChoice.h platform/IdleSourceChoice.cpp
        platform/IdleSourceFactory.cpp
        platform/AwaySource.h
        platform/ShutdownSource.h
        platform/SecretBackend.h
        platform/Accelerator.h platform/Accelerator.cpp
        platform/GlobalShortcutBackend.h
        platform/ShortcutAnswer.h
        platform/AutostartBackend.h
        platform/PackageInstaller.h
        platform/PlatformFactory.h platform/PlatformFactory.cpp
        ${DORVIK_FACILITY_BACKENDS}
        IdleWatcher.h IdleWatcher.cpp
        IdleCommands.h IdleCommands.cpp
        ShutdownHandshake.h ShutdownHandshake.cpp
        SecretCommands.h SecretCommands.cpp
        DockFlag.h DockFlag.cpp
        GlobalShortcutCommands.h GlobalShortcutCommands.cpp
        AutostartCommands.h AutostartCommands.cpp
    LINKS dorvik_host_core Qt6::Core Qt6::Gui Qt6::Concurrent Qt6::DBus QCoro6::Core PkgConfig::LIBSECRET
        PkgConfig::XSS)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(dorvik_host_facilities PRIVATE dorvik_wayland_idle_protocols)
endif()

if(WIN32)
    target_compile_definitions(dorvik_host_facilities PRIVATE ${DORVIK_WINDOWS_CORE_DEFINITIONS})
    target_link_libraries(dorvik_host_facilities PRIVATE ${DORVIK_WINDOWS_CORE_LIBRARIES})
    # The configuration folder (ConfigDir.cpp) is the roaming application-data folder.
    target_sources(dorvik_host_core PRIVATE ${DORVIK_WINDOWS_FOLDER_SOURCES})
    target_compile_definitions(dorvik_host_core PRIVATE ${DORVIK_WINDOWS_CORE_DEFINITIONS})
    target_link_libraries(dorvik_host_core PRIVATE shell32 ole32 uuid)
endif()
