# The client side of the Wayland idle protocols, generated with wayland-scanner from the protocol files
# of the installed packages: ext-idle-notify-v1 (wayland-protocols, staging) and org_kde_kwin_idle
# (plasma-wayland-protocols). One small C library; its code is the scanner's, not ours, so it gets
# none of our warning options and its headers come in as system headers.
enable_language(C)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols>=1.27)
pkg_get_variable(DORVIK_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(DORVIK_WAYLAND_SCANNER NAMES wayland-scanner REQUIRED)
find_package(PlasmaWaylandProtocols REQUIRED)

set(DORVIK_WAYLAND_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols")
file(MAKE_DIRECTORY "${DORVIK_WAYLAND_GENERATED}")
set(DORVIK_WAYLAND_PROTOCOL_SOURCES)
foreach(protocol
        "ext-idle-notify-v1|${DORVIK_WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml"
        "kde-idle|${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml")
    string(REPLACE "|" ";" protocol "${protocol}")
    list(GET protocol 0 base)
    list(GET protocol 1 xml)
    set(header "${DORVIK_WAYLAND_GENERATED}/${base}-client-protocol.h")
    set(code "${DORVIK_WAYLAND_GENERATED}/${base}-protocol.c")
    add_custom_command(OUTPUT "${header}"
        COMMAND "${DORVIK_WAYLAND_SCANNER}" client-header "${xml}" "${header}"
        DEPENDS "${xml}" VERBATIM)
    add_custom_command(OUTPUT "${code}"
        COMMAND "${DORVIK_WAYLAND_SCANNER}" private-code "${xml}" "${code}"
        DEPENDS "${xml}" VERBATIM)
    list(APPEND DORVIK_WAYLAND_PROTOCOL_SOURCES "${header}" "${code}")
endforeach()

add_library(dorvik_wayland_idle_protocols STATIC ${DORVIK_WAYLAND_PROTOCOL_SOURCES})
target_include_directories(dorvik_wayland_idle_protocols SYSTEM PUBLIC "${DORVIK_WAYLAND_GENERATED}")
target_link_libraries(dorvik_wayland_idle_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
