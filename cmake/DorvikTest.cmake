# dorvik_add_test(NAME SOURCES... [LINKS ...] [LABELS unit|component|e2e] [TIMEOUT s] [NO_DESKTOP])
#
# One executable per test suite. Every test runs inside scripts/test-env: a private X server with a
# window manager and a tray host, a private D-Bus session with an unlocked keyring, and throw-away
# HOME and XDG folders, so no test touches the user's own desktop, keyring or configuration. A suite
# marked NO_DESKTOP needs no display, bus or keyring: it runs in `scripts/test-env --bare`, with the
# throw-away folders only, and does not wait for a desktop to start.
set(DORVIK_TEST_ENV "${PROJECT_SOURCE_DIR}/scripts/test-env")
# Sanitizer settings of every test, inherited by the processes a test starts (the dorvik binary, the
# stand-in service). With DORVIK_TEST_DETECT_LEAKS (the default), leaks fail the run; tests/lsan.supp
# lists the ones in system libraries, each with its reason.
option(DORVIK_TEST_DETECT_LEAKS "Run the tests of a sanitizer build with LeakSanitizer" ON)
if(DORVIK_TEST_DETECT_LEAKS)
    set(DORVIK_DETECT_LEAKS 1)
else()
    set(DORVIK_DETECT_LEAKS 0)
endif()
set(DORVIK_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=${DORVIK_DETECT_LEAKS}:abort_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

function(dorvik_add_test name)
    cmake_parse_arguments(ARG "NO_DESKTOP" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(session)
    if(ARG_NO_DESKTOP)
        set(session --bare)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE dorvik_options dorvik_testsupport Qt6::Test ${ARG_LINKS})
    add_test(NAME ${name} COMMAND ${DORVIK_TEST_ENV} ${session} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "DORVIK_BUILD_DIR=${PROJECT_BINARY_DIR};DORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${DORVIK_TEST_ENVIRONMENT}")
endfunction()

# dorvik_add_wayland_test(TARGET COMPOSITOR [LABELS ...] [TIMEOUT s])
#
# Registers the test executable TARGET (made with add_executable) as the test TARGET_COMPOSITOR,
# run inside scripts/test-env --wayland COMPOSITOR: a headless Wayland compositor in place of Xvfb.
function(dorvik_add_wayland_test target compositor)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS e2e)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(name ${target}_${compositor})
    add_test(NAME ${name} COMMAND ${DORVIK_TEST_ENV} --wayland ${compositor} $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS};wayland"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "DORVIK_BUILD_DIR=${PROJECT_BINARY_DIR};DORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${DORVIK_TEST_ENVIRONMENT}")
endfunction()
