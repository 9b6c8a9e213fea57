# dorvik_host_shell: the main window and its state, the window commands, the tray, and Host, which
# assembles the whole native side.
dorvik_library(dorvik_host_shell
    SOURCES
        MainWindow.h MainWindow.cpp
        WindowState.h WindowState.cpp
        WindowCommands.h WindowCommands.cpp
        TrayController.h TrayController.cpp
        Host.h Host.cpp
    LINKS dorvik_host_core dorvik_host_facilities dorvik_host_notifications dorvik_assets Qt6::Gui Qt6::Widgets)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The taskbar hint and the activation time are set on the X11 window directly.
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
    target_link_libraries(dorvik_host_shell PRIVATE Qt6::GuiPrivate PkgConfig::XCB)
endif()
