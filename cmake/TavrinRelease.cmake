# SPDX-License-Identifier: MIT
# The release as CHANGELOG.md states it, and the manual pages.
#
# CHANGELOG.md's newest entry must be the project's version: the packages'
# changelog, the AppStream release list and the manual pages' date come from it.
# Sets TAVRIN_RELEASE_DATE (YYYY-MM-DD) and TAVRIN_RELEASE_EPOCH (its midnight,
# UTC, in seconds: SOURCE_DATE_EPOCH for the tools that stamp a date).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAVRIN_CHANGELOG_TOOL ${PROJECT_SOURCE_DIR}/packaging/changelog.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${TAVRIN_CHANGELOG_TOOL})
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${TAVRIN_CHANGELOG_TOOL} release ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_VERSION}
  OUTPUT_VARIABLE TAVRIN_RELEASE OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE TAVRIN_RELEASE_ERROR RESULT_VARIABLE TAVRIN_RELEASE_RC)
if(NOT TAVRIN_RELEASE_RC EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md: ${TAVRIN_RELEASE_ERROR}")
endif()
separate_arguments(TAVRIN_RELEASE)
list(GET TAVRIN_RELEASE 0 TAVRIN_RELEASE_DATE)
list(GET TAVRIN_RELEASE 1 TAVRIN_RELEASE_EPOCH)

# Manual pages are written in scdoc (Debian's scdoc package) and built with the
# programs; installed compressed (gzip -9n), as Debian wants them.
find_program(TAVRIN_SCDOC scdoc REQUIRED)
find_program(TAVRIN_GZIP gzip REQUIRED)
include(GNUInstallDirs)

# tavrin_man_page(SOURCE file.N.scd COMPONENT component) — builds file.N from
# the scdoc source (in the calling folder's build folder, where the tests read
# it) and installs file.N.gz in the section's folder of the manual.
function(tavrin_man_page)
  cmake_parse_arguments(M "" "SOURCE;COMPONENT" "" ${ARGN})
  get_filename_component(page ${M_SOURCE} NAME_WLE)  # tavrin.1
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${page})
  add_custom_command(
    OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TAVRIN_RELEASE_EPOCH}
            sh -c "\"$0\" <\"$1\" >\"$2\"" ${TAVRIN_SCDOC} ${CMAKE_CURRENT_SOURCE_DIR}/${M_SOURCE} ${out}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$1.gz\"" ${TAVRIN_GZIP} ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${M_SOURCE}
    COMMENT "Manual page ${page}"
    VERBATIM)
  string(REPLACE "." "_" target man_${page})
  add_custom_target(${target} ALL DEPENDS ${out} ${out}.gz)
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${M_COMPONENT})
endfunction()
