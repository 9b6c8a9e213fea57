# The notification facility and its platform backends. Only platform/NotificationBackendFactory.cpp
# includes a backend header.
set(DORVIK_NOTIFICATION_BACKENDS platform/fake/FakeNotifier.h platform/fake/FakeNotifier.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND DORVIK_NOTIFICATION_BACKENDS
        platform/linux/FreedesktopNotifier.h platform/linux/FreedesktopNotifier.cpp)
endif()

dorvik_library(dorvik_host_notifications
    SOURCES
        platform/NotificationBackend.h
        platform/NotificationBackendFactory.cpp
        ${DORVIK_NOTIFICATION_BACKENDS}
        NotificationCommands.h NotificationCommands.cpp
    LINKS dorvik_host_core dorvik_assets Qt6::Core Qt6::Gui Qt6::DBus)
