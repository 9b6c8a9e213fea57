# Compile options for our own targets. Third-party headers come in as system includes, so their
# warnings never fail our build.
add_library(dorvik_options INTERFACE)
target_compile_options(dorvik_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(DORVIK_WERROR)
    target_compile_options(dorvik_options INTERFACE -Werror)
endif()
target_compile_definitions(dorvik_options INTERFACE
    QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_URL_CAST_FROM_STRING)
if(DORVIK_SANITIZE)
    target_compile_options(dorvik_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(dorvik_options INTERFACE -fsanitize=address,undefined)
endif()

# dorvik_library(NAME SOURCES... [LINKS ...]): a static library of ours with the house options.
function(dorvik_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC dorvik_options ${ARG_LINKS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
