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

# moc for AUTOMOC that reads only the project's headers where the output cannot depend on others
# (cmake/mirvo-moc.in): a tenth of the time of a full moc run.
get_target_property(MIRVO_MOC_EXECUTABLE Qt6::moc LOCATION)
configure_file(${PROJECT_SOURCE_DIR}/cmake/mirvo-moc.in ${PROJECT_BINARY_DIR}/mirvo-moc @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# mirvo_target_defaults(<target>): what every C++ target of ours gets: the lean moc. mirvo_add_library
# and mirvo_add_test call it; other plain targets call it themselves (QML modules keep Qt's moc).
function(mirvo_target_defaults target)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${PROJECT_BINARY_DIR}/mirvo-moc)
endfunction()

# mirvo_unity_build(<target>): a library's or test folder's sources compiled in batches, one unit each:
# most of a unit's time goes to the Qt, QCoro and standard headers it parses, which a batch parses once.
# Units of one library share a batch, so their file-local names must differ (or the unit is left out
# with SKIP_UNITY_BUILD_INCLUSION). Other executables keep one unit per source.
# Batches of 16 keep a local rebuild after one edit short; CI, which always builds cold, makes the
# whole target one batch (a tenth off the build's CPU time, scripts/build-cost).
if(MIRVO_CI_BUILD)
    set(MIRVO_UNITY_BATCH_SIZE 0)
else()
    set(MIRVO_UNITY_BATCH_SIZE 16)
endif()
function(mirvo_unity_build target)
    if(NOT MIRVO_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MIRVO_UNITY_BATCH_SIZE})
    # GCC takes an included source for a header, where a class with a member of a file-local type
    # (a coroutine frame holding a lambda, say) would be a fault; in a source file it is not.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# mirvo_add_library(<folder> SOURCES ... [DEPS ...])
# One static library per source folder, named mirvo_<folder>; headers are included as "<folder>/File.h".
function(mirvo_add_library folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    set(target mirvo_${folder})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PUBLIC mirvo_options ${ARG_DEPS})
    mirvo_target_defaults(${target})
    mirvo_unity_build(${target})
endfunction()

# mirvo_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [VIEWS] [STANDALONE])
# A Qt Test suite registered with CTest; runs offscreen with a private HOME and XDG folders.
# The suites of one folder under tests/ share one executable, tests_<folder> (MIRVO_TEST_GROUPS), compiled in
# batches like the libraries: parsing the Qt, QCoro and project headers once per batch is most of what
# a test costs to build. CTest starts it with the suite's file name (tst_x.cpp: `tests_<folder> tst_x`).
# STANDALONE gives a suite its own executable, tst_<name>.
# DEPS, and what the mirvo_test_* functions below add, go to the executable: a shared one's other suites
# see them too.
# VIEWS marks a suite that renders or drives QML: labelled "views", and left out of sanitizer builds,
# whose rules the C++ suites already cover.
# mirvo_test_target(<name> <variable>) gives a suite's executable target (empty for a suite left out),
# mirvo_test_command(<name> <variable>) the command that runs it.
function(mirvo_add_test name)
    cmake_parse_arguments(ARG "VIEWS;STANDALONE" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
    if(ARG_VIEWS)
        if(MIRVO_SANITIZE)
            return()
        endif()
        list(APPEND ARG_LABELS views)
    endif()
    if(MIRVO_TEST_GROUPS AND NOT ARG_STANDALONE)
        # Named for the folder under tests/: tests/ui/dashboard/ is part of tests_ui.
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(REGEX REPLACE "/.*" "" folder "${folder}")
        set(target tests_${folder})
        if(NOT TARGET ${target})
            add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/support/TestGroupMain.cpp)
            target_compile_definitions(${target} PRIVATE MIRVO_TEST_GROUP)
            _mirvo_test_target_defaults(${target})
            if(MIRVO_UNITY_BUILD)
                # Each file's MIRVO_TEST_UNIT namespace is named apart within a batch.
                set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID MIRVO_TEST_UNIT)
                mirvo_unity_build(${target})
            else()
                target_compile_definitions(${target} PRIVATE MIRVO_TEST_UNIT=)
            endif()
        endif()
        target_sources(${target} PRIVATE ${ARG_SOURCES})
        set(suite)
        foreach(source IN LISTS ARG_SOURCES)
            if(source MATCHES "(^|/)(tst_[^/]*)\\.cpp$")
                set(suite ${CMAKE_MATCH_2})
                break()
            endif()
        endforeach()
        if(NOT suite)
            message(FATAL_ERROR "test ${name}: no tst_*.cpp among its sources")
        endif()
        add_test(NAME ${name} COMMAND ${target} ${suite})
        set_property(GLOBAL PROPERTY mirvo_test_command_${name} ${target} ${suite})
    else()
        set(target tst_${name})
        add_executable(${target} ${ARG_SOURCES})
        _mirvo_test_target_defaults(${target})
        target_compile_definitions(${target} PRIVATE MIRVO_TEST_UNIT=)
        add_test(NAME ${name} COMMAND ${target})
        set_property(GLOBAL PROPERTY mirvo_test_command_${name} ${target})
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    set_property(GLOBAL PROPERTY mirvo_test_target_${name} ${target})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ASSUME_STDERR_HAS_CONSOLE=1;MIRVO_TEST_FIXTURES=${PROJECT_BINARY_DIR}/tests/fixtures;MIRVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

function(_mirvo_test_target_defaults target)
    target_link_libraries(${target} PRIVATE mirvo_options mirvo_testsupport Qt6::Test)
    mirvo_decoder_test_seams(${target})
    mirvo_target_defaults(${target})
endfunction()

# mirvo_decoder_test_seams(<target>): a test program or benchmark decodes with the build's test helper, which acts
# out faults (src/engines/audio/DecoderTestSeams.h); Mirvo itself never gets this.
function(mirvo_decoder_test_seams target)
    target_link_libraries(${target} PRIVATE mirvo_decoder_testseams)
    add_dependencies(${target} mirvo-audio-decoder-test)
endfunction()

function(mirvo_test_command name variable)
    get_property(command GLOBAL PROPERTY mirvo_test_command_${name})
    set(${variable} ${command} PARENT_SCOPE)
endfunction()

function(mirvo_test_target name variable)
    get_property(target GLOBAL PROPERTY mirvo_test_target_${name})
    set(${variable} ${target} PARENT_SCOPE)
endfunction()

# What a suite's executable needs beyond mirvo_add_test's arguments; nothing for a suite left out.
function(_mirvo_on_test_target name command)
    mirvo_test_target(${name} target)
    if(target)
        cmake_language(CALL ${command} ${target} ${ARGN})
    endif()
endfunction()
function(mirvo_test_include_directories name)
    _mirvo_on_test_target(${name} target_include_directories PRIVATE ${ARGN})
endfunction()
function(mirvo_test_compile_definitions name)
    _mirvo_on_test_target(${name} target_compile_definitions PRIVATE ${ARGN})
endfunction()
function(mirvo_test_link_libraries name)
    _mirvo_on_test_target(${name} target_link_libraries PRIVATE ${ARGN})
endfunction()
function(mirvo_test_add_dependencies name)
    _mirvo_on_test_target(${name} add_dependencies ${ARGN})
endfunction()

# mirvo_add_qml_module(<target> URI <uri> [QML_FILES ...] [SOURCES ...] [DEPS ...])
# A static QML module: QML compiled to bytecode only (generating C++ from bindings costs more build
# time than it saves here), C++ types registered from their QML_ELEMENT macros. Programs and tests use
# it by linking <target>_import, which pulls in the module's plugin. Its C++ and the cache generator's
# units compile in unity batches like the libraries' (a quarter of the CPU time). Sanitizer builds, which run no view
# suites, build only the module's C++ as a plain library (no QML, no cache generator, no plugin) for the
# suites of its rules.
function(mirvo_add_qml_module target)
    cmake_parse_arguments(ARG "" "URI" "QML_FILES;SOURCES;DEPS" ${ARGN})
    if(MIRVO_SANITIZE)
        add_library(${target} STATIC ${ARG_SOURCES})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
        target_link_libraries(${target} PUBLIC mirvo_options ${ARG_DEPS})
        mirvo_target_defaults(${target})
        mirvo_unity_build(${target})
        return()
    endif()
    qt_policy(SET QTP0001 NEW) # resources under :/qt/qml/, where the engine looks
    qt_policy(SET QTP0004 NEW) # files in subfolders see the whole module
    string(REPLACE "." "_" plugin_class "${ARG_URI}Plugin")
    qt_add_library(${target} STATIC)
    # The module's folder is named after its URI, as the QML tools expect.
    string(REPLACE "." "/" uri_path "${ARG_URI}")
    qt_add_qml_module(${target}
        URI ${ARG_URI}
        OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qml/${uri_path}
        VERSION 1.0
        PLUGIN_TARGET ${target}_plugin
        CLASS_NAME ${plugin_class}
        QML_FILES ${ARG_QML_FILES}
        SOURCES ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS "--only-bytecode")
    mirvo_unity_build(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    # The generated type registration includes each header by its bare name.
    set(header_dirs)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR}/${source} DIRECTORY)
        list(APPEND header_dirs ${dir})
    endforeach()
    list(REMOVE_DUPLICATES header_dirs)
    target_include_directories(${target} PRIVATE ${header_dirs})
    target_link_libraries(${target} PUBLIC mirvo_options ${ARG_DEPS})
    set(import_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_import.cpp)
    file(CONFIGURE OUTPUT ${import_source}
        CONTENT "#include <QtQml/qqmlextensionplugin.h>\nQ_IMPORT_QML_PLUGIN(${plugin_class})\n")
    add_library(${target}_import OBJECT ${import_source})
    target_link_libraries(${target}_import PUBLIC ${target}_plugin Qt6::Qml)
endfunction()
