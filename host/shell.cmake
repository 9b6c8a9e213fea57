# dorvik_host_shell: the main window and its state, the window and process commands, the tray (Qt's icon for
# XEmbed trays, our own StatusNotifierItem for D-Bus ones), and Host, which assembles the whole native
# side.
dorvik_library(dorvik_host_shell
    SOURCES
        MainWindow.h MainWindow.cpp
        ResizeGrip.h ResizeGrip.cpp
        WindowState.h WindowState.cpp
        WindowCommands.h WindowCommands.cpp
        ProcessCommands.h ProcessCommands.cpp
        tray/TrayController.h tray/TrayController.cpp
        tray/TrayStatusNotifier.h tray/TrayStatusNotifier.cpp
        tray/TrayStatusNotifierItem.h tray/TrayStatusNotifierItem.cpp
        tray/TrayDBusMenu.h tray/TrayDBusMenu.cpp
        tray/TrayDBusTypes.h tray/TrayDBusTypes.cpp
        Host.h Host.cpp
    LINKS dorvik_host_core dorvik_host_facilities dorvik_host_notifications dorvik_host_google dorvik_host_updater dorvik_assets Qt6::Gui Qt6::Widgets Qt6::DBus)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The taskbar hint and the activation time are set on the X11 window directly; the tray asks Qt's
    # platform theme which kind of tray icon Qt makes in this process.
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
    target_link_libraries(dorvik_host_shell PRIVATE Qt6::GuiPrivate PkgConfig::XCB)
endif()
