# dorvik_add_test(NAME SOURCES... [LINKS ...] [LABELS unit|component|e2e] [TIMEOUT s])
#
# One executable per test suite. Every test runs inside scripts/test-env: a private X server with a
# window manager and a tray host, a private D-Bus session with an unlocked keyring, and throw-away
# HOME and XDG folders, so no test touches the user's own desktop, keyring or configuration.
set(DORVIK_TEST_ENV "${PROJECT_SOURCE_DIR}/scripts/test-env")

function(dorvik_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE dorvik_options dorvik_testsupport Qt6::Test ${ARG_LINKS})
    add_test(NAME ${name} COMMAND ${DORVIK_TEST_ENV} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "DORVIK_BUILD_DIR=${PROJECT_BINARY_DIR};DORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
