# Update delivery: the feed and version rules, the `plugin:updater|…` commands, and the bounded
# https fetches behind them. The installer is a platform backend (platform/PackageInstaller.h).
dorvik_library(dorvik_host_updater
    SOURCES
        updater/SemanticVersion.h updater/SemanticVersion.cpp
        updater/UpdateFeed.h updater/UpdateFeed.cpp
        updater/UpdaterSettings.h updater/UpdaterSettings.cpp
        updater/BoundedFetch.h updater/BoundedFetch.cpp
        updater/Updater.h updater/Updater.cpp
        updater/UpdaterCommands.h updater/UpdaterCommands.cpp
        platform/PackageInstaller.h
    LINKS dorvik_host_core dorvik_host_google dorvik_buildsettings dorvik_minisign Qt6::Core Qt6::Network)
