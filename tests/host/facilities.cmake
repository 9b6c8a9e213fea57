dorvik_add_test(TestIdleWatcher SOURCES TestIdleWatcher.cpp LINKS dorvik_host_facilities dorvik_clock)
dorvik_add_test(TestIdleCommands SOURCES TestIdleCommands.cpp LINKS dorvik_host_facilities LABELS component)
dorvik_add_test(TestSecretCommands SOURCES TestSecretCommands.cpp LINKS dorvik_host_facilities LABELS component)
dorvik_add_test(TestSecretNoService SOURCES TestSecretNoService.cpp LINKS dorvik_host_facilities LABELS component)
# A bus without the Secret Service and without service activation, so gnome-keyring can't be started.
set_property(TEST TestSecretNoService APPEND PROPERTY ENVIRONMENT DORVIK_TEST_NO_KEYRING=1)
dorvik_add_test(TestDockFlag SOURCES TestDockFlag.cpp LINKS dorvik_host_facilities)
# Global shortcuts on the test session's X server, pressed with xdotool; XPeer is a second X client.
dorvik_add_test(TestGlobalShortcuts SOURCES TestGlobalShortcuts.cpp XPeer.h XPeer.cpp LINKS dorvik_host_facilities
    LABELS component)
# Launch at login, checked with desktop-file-validate and by running the entry's Exec line.
dorvik_add_test(TestAutostart SOURCES TestAutostart.cpp LINKS dorvik_host_facilities LABELS component)
# Sleep and screen lock as idle time, from a stand-in logind (logind_standin.py, run with the system's
# python3 and its python3-gi) on a private bus of the system type that the test starts itself.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    dorvik_add_test(TestIdleAcrossSleep SOURCES TestIdleAcrossSleep.cpp LogindStandin.h
        LINKS dorvik_host_facilities Qt6::DBus LABELS component)
    # Holding a shutdown back for the user interface layer, against the same stand-in logind.
    dorvik_add_test(TestShutdownWatcher SOURCES TestShutdownWatcher.cpp LogindStandin.h
        LINKS dorvik_host_facilities Qt6::DBus LABELS component)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Idle time in Wayland sessions: the reckoning from the compositor's announcements under the idle
    # watcher's rules, and the choice of source.
    dorvik_add_test(TestWaylandIdleSource SOURCES TestWaylandIdleSource.cpp LINKS dorvik_host_facilities dorvik_clock)
    # The same under real headless compositors (sway, KWin, Mutter; each skipped where it can't start),
    # with a key through sway's virtual keyboard (wtype).
    dorvik_add_test(TestWaylandIdleCompositors SOURCES TestWaylandIdleCompositors.cpp
        LINKS dorvik_host_facilities dorvik_clock Qt6::DBus LABELS component TIMEOUT 240)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The global shortcut of Wayland sessions through the desktop portal: against a stand-in portal
    # (portal_standin.py, run with the system's python3 and its python3-gi) on the test's session bus,
    # and against the real xdg-desktop-portal with its KDE backend under a headless KWin where both are
    # installed.
    dorvik_add_test(TestPortalShortcuts SOURCES TestPortalShortcuts.cpp LINKS dorvik_host_facilities Qt6::DBus
        LABELS component TIMEOUT 240)
endif()
