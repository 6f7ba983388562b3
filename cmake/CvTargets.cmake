# Helpers shared by every module's CMakeLists.

set(CV_VERSION_MARKER_SOURCE "${CMAKE_CURRENT_LIST_DIR}/version_marker.cpp.in")

# cv_deliverable(<target> [NAME <file name>])
# Puts a program or library into the home directory under its system name, gives it
# RPATH=$ORIGIN and a file-version marker, installs it, and makes it part of the target cv_home
# (every deliverable, what the install step needs). The home in the build tree is laid
# out as installed, so its files carry the installed search path from the start: a build path
# would name the build folder, and the room CMake keeps in one for the install step is an empty
# entry, which searches the current folder.
function(cv_deliverable target)
    cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
    get_target_property(kind ${target} TYPE)
    set(marker "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_marker.cpp")
    set(CV_FILE_VERSION "${PROJECT_VERSION}")
    configure_file("${CV_VERSION_MARKER_SOURCE}" "${marker}" @ONLY)
    target_sources(${target} PRIVATE "${marker}")
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${CV_HOME_DIR}"
        LIBRARY_OUTPUT_DIRECTORY "${CV_HOME_DIR}"
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN")
    if(ARG_NAME)
        if(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
            set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME "${ARG_NAME}")
        else()
            set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_NAME}")
        endif()
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
    set_property(GLOBAL APPEND PROPERTY CV_HOME_TARGETS ${target})
endfunction()

# cv_add_gtest(<name> SOURCES ... [LIBS ...] [PARTS <prefix>...])
# A GoogleTest program run headless by CTest, with its own temporary runtime, registry and
# configuration folders so that no test touches the machine's. CTest runs each of its cases in
# a process of its own, or with CV_TEST_WHOLE_PROGRAMS the whole program in one process. A long
# program whose cases fall into independent parts (the instantiations <prefix>/...) runs there
# as one process a part instead, <name>/<prefix>, so that the parts run side by side and start
# before the other programs; its last part also runs every case of no other part.
function(cv_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PARTS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE cv_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    # The support's precompiled header, where it has one, holds the folder it was made in
    # (QtTest's QT_TESTCASE_BUILDDIR): a program of another folder could not use it.
    get_target_property(support_dir cv_test_support BINARY_DIR)
    get_target_property(support_headers cv_test_support PRECOMPILE_HEADERS)
    if(support_headers AND support_dir STREQUAL CMAKE_CURRENT_BINARY_DIR)
        target_precompile_headers(${name} REUSE_FROM cv_test_support)
    endif()
    # The sanitizer options come from the test presets (CMakePresets.json): a list here would
    # be split by gtest_discover_tests.
    if(CV_TEST_WHOLE_PROGRAMS AND ARG_PARTS)
        list(POP_BACK ARG_PARTS last)
        set(others "")
        foreach(part ${ARG_PARTS})
            add_test(NAME ${name}/${part} COMMAND ${name} --gtest_filter=${part}/*)
            list(APPEND parts ${name}/${part})
            string(APPEND others ":${part}/*")
        endforeach()
        string(SUBSTRING "${others}" 1 -1 others)
        add_test(NAME ${name}/${last} COMMAND ${name} --gtest_filter=-${others})
        set_tests_properties(${parts} ${name}/${last} PROPERTIES
            TIMEOUT 1200 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" COST 1000)
    elseif(CV_TEST_WHOLE_PROGRAMS)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT 1200 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES
                TIMEOUT 120
                ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

# cv_without_sanitizers(<target>)
# Builds a library without the sanitizers: one preloaded (LD_PRELOAD) into a sanitized program
# comes before the sanitizer's runtime, which it would otherwise need first.
function(cv_without_sanitizers target)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
        get_target_property(options ${target} ${property})
        if(options)
            list(FILTER options EXCLUDE REGEX "sanitize")
            set_property(TARGET ${target} PROPERTY ${property} ${options})
        endif()
    endforeach()
endfunction()
