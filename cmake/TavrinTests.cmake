# SPDX-License-Identifier: MIT
# tavrin_add_test(NAME name SOURCES files... LIBS libs...)
# One test program per file group. Natively every gtest case becomes its own
# ctest entry; in the cross build each program is one ctest entry run under the
# emulator (Wine), because every separate Wine start costs about half a second.
function(tavrin_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
    if(T_LABELS)
      set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tavrin_area_tests(AREA area TESTS name... [SUPPORT file...] LIBS lib... [LABEL label])
# The test programs of one folder of tests/: each name is <name>.cpp in the
# calling folder, built with the area's support files as <area>_<name>. Its label
# is LABEL (the area's name if not given), or "tsan" for the threaded tests
# (*_tsan_test, or listed in TAVRIN_THREADED_TESTS), which the tsan preset runs.
# One label only: test discovery flattens a list of labels into separate
# properties.
function(tavrin_area_tests)
  cmake_parse_arguments(A "" "AREA;LABEL" "TESTS;SUPPORT;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL ${A_AREA})
  endif()
  # The support files are built once per area, as objects every program links
  # whole (a replaced operator new must be in each, referenced or not).
  set(support)
  if(A_SUPPORT)
    if(NOT TARGET ${A_AREA}_support)
      add_library(${A_AREA}_support OBJECT ${A_SUPPORT})
      target_link_libraries(${A_AREA}_support PUBLIC ${A_LIBS} GTest::gtest GTest::gmock)
      target_include_directories(${A_AREA}_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    endif()
    set(support ${A_AREA}_support)
  endif()
  foreach(n ${A_TESTS})
    set(name ${A_AREA}_${n})
    set(labels ${A_LABEL})
    if(n MATCHES "_tsan_test$" OR name IN_LIST TAVRIN_THREADED_TESTS)
      set(labels tsan)
    endif()
    tavrin_add_test(NAME ${name} SOURCES ${n}.cpp LIBS ${support} ${A_LIBS} LABELS ${labels})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(labels STREQUAL "tsan")
      add_dependencies(threaded_tests ${name})
    endif()
    add_dependencies(unit_tests ${name})
  endforeach()
endfunction()
