# Update delivery: the feed and version rules, the `plugin:updater|…` commands, and the bounded
# https fetches behind them. The installer is a platform backend (platform/PackageInstaller.h).
dorvik_library(dorvik_host_updater
    SOURCES
        updater/SemanticVersion.h updater/SemanticVersion.cpp
        updater/UpdateFeed.h updater/UpdateFeed.cpp
        updater/UpdaterSettings.h updater/UpdaterSettings.cpp
        updater/BoundedFetch.h updater/BoundedFetch.cpp
        updater/DebPackageFields.h updater/DebPackageFields.cpp
        updater/Updater.h updater/Updater.cpp
        updater/UpdaterCommands.h updater/UpdaterCommands.cpp
        platform/PackageInstaller.h
    LINKS dorvik_host_core dorvik_host_google dorvik_buildsettings dorvik_minisign Qt6::Core Qt6::Network)

# The root side of an install, started through /usr/bin/pkexec under its own polkit action and
# installed as /usr/lib/dorvik/install-update (packaging/linux). Standard C++ and lib/minisign only.
add_executable(dorvik-install-update updater/install-update.cpp)
set_target_properties(dorvik-install-update PROPERTIES OUTPUT_NAME install-update)
target_link_libraries(dorvik-install-update PRIVATE dorvik_options dorvik_minisign dorvik_buildsettings)
if(DORVIK_BUILD_TESTS)
    # The same program for tests, never installed: the release key from DORVIK_UPDATER_PUBKEY and a
    # stand-in for apt-get from DORVIK_TEST_APT_GET.
    add_executable(dorvik-install-update-testing updater/install-update.cpp)
    target_compile_definitions(dorvik-install-update-testing PRIVATE DORVIK_INSTALL_UPDATE_TESTING)
    target_link_libraries(dorvik-install-update-testing PRIVATE dorvik_options dorvik_minisign)
endif()
