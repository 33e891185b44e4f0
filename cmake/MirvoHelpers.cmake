# Compile options shared by every target of ours.
add_library(mirvo_options INTERFACE)
target_compile_options(mirvo_options INTERFACE -Wall -Wextra -Wpedantic)
if(MIRVO_WARNINGS_AS_ERRORS)
    target_compile_options(mirvo_options INTERFACE -Werror)
endif()
if(MIRVO_SANITIZE)
    target_compile_options(mirvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    # GCC's flow warnings misfire on instrumented code; keep them as warnings only.
    target_compile_options(mirvo_options INTERFACE -Wno-error=array-bounds -Wno-error=stringop-overflow
        -Wno-error=maybe-uninitialized)
    target_link_options(mirvo_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(mirvo_options INTERFACE
    QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

# mirvo_add_library(<folder> SOURCES ... [DEPS ...])
# One static library per source folder, named mirvo_<folder>; headers are included as "<folder>/File.h".
function(mirvo_add_library folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    set(target mirvo_${folder})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PUBLIC mirvo_options ${ARG_DEPS})
endfunction()

# mirvo_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [VIEWS])
# A Qt Test executable registered with CTest; runs offscreen with a private HOME and XDG folders.
# VIEWS marks a suite that renders or drives QML: labelled "views", and left out of sanitizer builds,
# whose rules the C++ suites already cover.
function(mirvo_add_test name)
    cmake_parse_arguments(ARG "VIEWS" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
    if(ARG_VIEWS)
        if(MIRVO_SANITIZE)
            return()
        endif()
        list(APPEND ARG_LABELS views)
    endif()
    set(target tst_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE mirvo_options mirvo_testsupport Qt6::Test ${ARG_DEPS})
    add_test(NAME ${name} COMMAND ${target})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ASSUME_STDERR_HAS_CONSOLE=1;MIRVO_TEST_FIXTURES=${PROJECT_BINARY_DIR}/tests/fixtures;MIRVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()
