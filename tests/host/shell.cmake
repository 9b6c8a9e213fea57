# Main window, window state, tray and the host assembly. They need the real desktop of scripts/test-env.
set(DORVIK_SHELL_TEST_ENVIRONMENT
    "DORVIK_BUILD_DIR=${PROJECT_BINARY_DIR};DORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${DORVIK_TEST_ENVIRONMENT}")

dorvik_add_test(TestMainWindow SOURCES TestMainWindow.cpp ShellTestTools.h LINKS dorvik_host_shell dorvik_version LABELS component)
# The close request on a desktop without any tray host.
add_test(NAME TestMainWindowWithoutTray
    COMMAND ${DORVIK_TEST_ENV} $<TARGET_FILE:TestMainWindow> closeWithoutTrayMinimises)
set_tests_properties(TestMainWindowWithoutTray PROPERTIES
    LABELS component TIMEOUT 120 ENVIRONMENT "DORVIK_TEST_NO_TRAY=1;${DORVIK_SHELL_TEST_ENVIRONMENT}")

# The program's PNG images, read without Qt's image format plugins.
dorvik_add_test(TestBundledImages SOURCES TestBundledImages.cpp LINKS dorvik_assets)
dorvik_add_test(TestWindowState SOURCES TestWindowState.cpp LINKS dorvik_host_shell LABELS component)
dorvik_add_test(TestTrayController SOURCES TestTrayController.cpp ShellTestTools.h LINKS dorvik_host_shell
    LABELS component)

# The host in a process of its own, for what ends the process.
add_executable(DorvikShellTestApp ShellTestApp.cpp ShellTestTools.h)
target_link_libraries(DorvikShellTestApp PRIVATE dorvik_options dorvik_host_shell)
dorvik_add_test(TestHost SOURCES TestHost.cpp ShellTestTools.h LINKS dorvik_host_shell LABELS component)
target_compile_definitions(TestHost PRIVATE DORVIK_SHELL_TEST_APP="$<TARGET_FILE:DorvikShellTestApp>")
add_dependencies(TestHost DorvikShellTestApp)
# The dock flag on a desktop whose tray host starts, and goes, while the program runs.
add_test(NAME TestHostWithoutTray COMMAND ${DORVIK_TEST_ENV} $<TARGET_FILE:TestHost> dockFlagFollowsTheTray)
set_tests_properties(TestHostWithoutTray PROPERTIES
    LABELS component TIMEOUT 120 ENVIRONMENT "DORVIK_TEST_NO_TRAY=1;${DORVIK_SHELL_TEST_ENVIRONMENT}")

# The tray as a StatusNotifierItem, shown through a stand-in watcher; no XEmbed tray host runs.
dorvik_add_test(TestTrayDBus SOURCES TestTrayDBus.cpp LINKS dorvik_host_shell Qt6::DBus LABELS component)
target_compile_definitions(TestTrayDBus PRIVATE DORVIK_SNI_WATCHER="${CMAKE_CURRENT_SOURCE_DIR}/sni_watcher.py")
set_tests_properties(TestTrayDBus PROPERTIES ENVIRONMENT "DORVIK_TEST_NO_TRAY=1;${DORVIK_SHELL_TEST_ENVIRONMENT}")
# Qt decides once per process whether its tray icons are D-Bus items. Here the watcher runs before the
# first icon, so Qt would choose D-Bus: its own item must still never appear beside ours.
add_test(NAME TestTrayDBusWatcherFirst COMMAND ${DORVIK_TEST_ENV} $<TARGET_FILE:TestTrayDBus> menuOverDBus)
set_tests_properties(TestTrayDBusWatcherFirst PROPERTIES
    LABELS component TIMEOUT 120 ENVIRONMENT "DORVIK_TEST_NO_TRAY=1;${DORVIK_SHELL_TEST_ENVIRONMENT}")
