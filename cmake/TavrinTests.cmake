# SPDX-License-Identifier: MIT
# tavrin_add_test(NAME name SOURCES files... LIBS libs... [LABELS label] [ISOLATED case...]
#                 [SHARDS n])
# One test program. Natively every gtest case becomes its own ctest entry (named
# Suite.Case, as before). In the cross build each program is one ctest entry run
# under the emulator (Wine), because every separate Wine start costs about half a
# second; with TAVRIN_TEST_PER_PROGRAM (the sanitizer builds) too, because a
# sanitized program's start costs several times the tests themselves. Those
# entries print GoogleTest's brief output (failures and the "[  PASSED  ] N
# tests." summary that scripts/test.sh counts). ISOLATED names cases that must
# run in a process of their own (they look at what the process has loaded): they
# keep an entry each, named as the case, and the program's entry leaves them out.
# SHARDS splits a long program's entry into n (NAME.shard1 …, GoogleTest's own
# sharding), so that ctest can run its parts on both cores.
function(tavrin_add_test)
  cmake_parse_arguments(T "" "NAME;SHARDS" "SOURCES;LIBS;LABELS;ISOLATED" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # GoogleTest's and the standard library's headers are most of a test file's
  # compile time; each program builds them once.
  if(TAVRIN_TEST_PCH)
    target_precompile_headers(${T_NAME} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <vector> <string>
                              <span> <functional> <algorithm>)
  endif()
  if(CMAKE_CROSSCOMPILING OR TAVRIN_TEST_PER_PROGRAM)
    set(brief --gtest_color=no)
    if(NOT CMAKE_CROSSCOMPILING)
      list(APPEND brief --gtest_brief=1)
    endif()
    set(whole ${T_NAME})
    foreach(c ${T_ISOLATED})
      add_test(NAME ${c} COMMAND ${T_NAME} ${brief} --gtest_filter=${c})
      list(APPEND whole ${c})
    endforeach()
    set(filter)
    if(T_ISOLATED)
      string(REPLACE ";" ":" left_out "${T_ISOLATED}")
      set(filter --gtest_filter=-${left_out})
    endif()
    if(T_SHARDS GREATER 1 AND NOT CMAKE_CROSSCOMPILING)
      list(REMOVE_ITEM whole ${T_NAME})
      math(EXPR last "${T_SHARDS} - 1")
      foreach(i RANGE ${last})
        math(EXPR n "${i} + 1")
        add_test(NAME ${T_NAME}.shard${n} COMMAND ${T_NAME} ${brief} ${filter})
        set_tests_properties(${T_NAME}.shard${n} PROPERTIES ENVIRONMENT
                             "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
        list(APPEND whole ${T_NAME}.shard${n})
      endforeach()
    else()
      add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${brief} ${filter})
    endif()
    if(T_LABELS)
      set_tests_properties(${whole} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tavrin_area_tests(AREA area TESTS name... [SUPPORT file...] LIBS lib... [LABEL label]
#                   [ISOLATED case...] [SHARDS n])
# The tests of one folder of tests/, as one program <area>_tests: each name is
# <name>.cpp in the calling folder. Its tests carry the label LABEL (the area's
# name if not given). The threaded tests (*_tsan_test, or <area>_<name> listed in
# TAVRIN_THREADED_TESTS) go into a second program, <area>_threaded_tests, labelled
# "tsan", which the tsan preset builds and runs on its own (the other presets run
# it too). One label per program: test discovery flattens a list of labels into
# separate properties. ISOLATED cases (of the plain program) always run in a
# process of their own, and SHARDS splits the plain program's entry where each
# program is one entry (tavrin_add_test). Call it once per area.
function(tavrin_area_tests)
  cmake_parse_arguments(A "" "AREA;LABEL;SHARDS" "TESTS;SUPPORT;LIBS;ISOLATED" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL ${A_AREA})
  endif()
  # The support files are built once per area, as objects every program links
  # whole (a replaced operator new must be in each, referenced or not).
  set(support)
  if(A_SUPPORT)
    add_library(${A_AREA}_support OBJECT ${A_SUPPORT})
    target_link_libraries(${A_AREA}_support PUBLIC ${A_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${A_AREA}_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    set(support ${A_AREA}_support)
  endif()
  set(plain)
  set(threaded)
  foreach(n ${A_TESTS})
    if(n MATCHES "_tsan_test$" OR ${A_AREA}_${n} IN_LIST TAVRIN_THREADED_TESTS)
      list(APPEND threaded ${n}.cpp)
    else()
      list(APPEND plain ${n}.cpp)
    endif()
  endforeach()
  set(programs)
  if(plain)
    tavrin_add_test(NAME ${A_AREA}_tests SOURCES ${plain} LIBS ${support} ${A_LIBS} LABELS ${A_LABEL}
                    ISOLATED ${A_ISOLATED} SHARDS ${A_SHARDS})
    list(APPEND programs ${A_AREA}_tests)
  endif()
  if(threaded)
    tavrin_add_test(NAME ${A_AREA}_threaded_tests SOURCES ${threaded} LIBS ${support} ${A_LIBS} LABELS tsan)
    add_dependencies(threaded_tests ${A_AREA}_threaded_tests)
    list(APPEND programs ${A_AREA}_threaded_tests)
  endif()
  foreach(p ${programs})
    target_include_directories(${p} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_dependencies(unit_tests ${p})
  endforeach()
  set(${A_AREA}_test_programs ${programs} PARENT_SCOPE)
endfunction()
