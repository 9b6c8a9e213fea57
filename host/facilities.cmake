# Idle watcher, secret store, dock flag and the platform backends behind them. Only
# platform/PlatformFactory.cpp includes a backend header.
set(DORVIK_FACILITY_BACKENDS
    platform/fake/FakeIdleSource.h platform/fake/FakeIdleSource.cpp
    platform/fake/FakeSecretBackend.h platform/fake/FakeSecretBackend.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND DORVIK_FACILITY_BACKENDS
        platform/linux/LibsecretBackend.h platform/linux/LibsecretBackend.cpp
        platform/linux/XScreenSaverIdleSource.h platform/linux/XScreenSaverIdleSource.cpp)
endif()

dorvik_library(dorvik_host_facilities
    SOURCES
        platform/IdleSource.h
        platform/SecretBackend.h
        platform/PlatformFactory.h platform/PlatformFactory.cpp
        ${DORVIK_FACILITY_BACKENDS}
        IdleWatcher.h IdleWatcher.cpp
        IdleCommands.h IdleCommands.cpp
        SecretCommands.h SecretCommands.cpp
        DockFlag.h DockFlag.cpp
    LINKS dorvik_host_core Qt6::Core Qt6::Gui Qt6::Concurrent PkgConfig::LIBSECRET PkgConfig::XSS)
