# minisign signature checks (libsodium; no Qt, so that every platform's updater can use it).
dorvik_library(dorvik_minisign
    SOURCES minisign/Minisign.h minisign/Minisign.cpp
    LINKS PkgConfig::SODIUM)
