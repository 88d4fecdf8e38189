# corvallo_add_test_suites(<target> LABEL <label> TIMEOUT <seconds> [LOCK <resource>] [FIXTURES <fixtures>]
#                          [PREFIX <prefix>])
#
# Registers one CTest test per GoogleTest suite of <target> (per suite and
# parameter for parameterised suites), found when CTest runs. One process per
# suite instead of one per test case: starting a test program costs far more
# than most of its tests, and the suites still run in parallel.
set(CORVALLO_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites_discover.cmake")

function(corvallo_add_test_suites target)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;LOCK;FIXTURES;PREFIX" "" ${ARGN})
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(corvallo_suite_exe \"$<TARGET_FILE:${target}>\")
set(corvallo_suite_list \"${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt\")
set(corvallo_suite_prefix \"${ARG_PREFIX}\")
set(corvallo_suite_label \"${ARG_LABEL}\")
set(corvallo_suite_timeout \"${ARG_TIMEOUT}\")
set(corvallo_suite_lock \"${ARG_LOCK}\")
set(corvallo_suite_fixtures \"${ARG_FIXTURES}\")
set(corvallo_suite_workdir \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${CORVALLO_TEST_SUITES_SCRIPT}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
