# Debian packages from the install components (scripts/package.sh builds
# them in a Release build configured with CMAKE_INSTALL_PREFIX=/usr, where
# GNUInstallDirs puts the libraries in lib/<multiarch>):
#
#   pelm         the program, pelm(1), the bash completion, the README
#   harness-dev  the static libraries, headers and CMake package config
#
# Each package also carries the copyright file and the changelog in
# share/doc/<package>/ as Debian policy asks.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pelm harness-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "pelm maintainers <maintainers@users.noreply.c-seed-aee715eb.example>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE pelm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PELM_PACKAGE_NAME pelm)
set(CPACK_DEBIAN_PELM_PACKAGE_SECTION utils)
string(CONCAT CPACK_COMPONENT_PELM_DESCRIPTION
    "messaging between agent sessions on one machine\n"
    "pelm lets agent sessions on one machine register as perches, deliver,\n"
    "send and reply to messages, and listen for them. Messages are kept in a\n"
    "data directory under the user's home.")

set(CPACK_DEBIAN_HARNESS-DEV_PACKAGE_NAME harness-dev)
set(CPACK_DEBIAN_HARNESS-DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_COMPONENT_HARNESS-DEV_DESCRIPTION
    "test harness for suites that run command-line programs\n"
    "A C++20 library for acceptance suites: a fixed command line, parallel\n"
    "cases with per-case output capture, and pretty, terse, JSON and JUnit\n"
    "reports, with a platform layer for child processes and temporary\n"
    "directories. CMake projects use it with find_package(harness).")
# The package config looks for the terminfo library (find_dependency): the
# package that holds the library the build found is a dependency.
if(HARNESS_NEEDS_TERMINFO)
  set(_terminfo_package libncurses-dev)
  execute_process(COMMAND dpkg-query -S "${Terminfo_LIBRARY}"
                  OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _status)
  if(_status EQUAL 0 AND _owner MATCHES "^([^:,]+)")
    set(_terminfo_package ${CMAKE_MATCH_1})
  endif()
  set(CPACK_DEBIAN_HARNESS-DEV_PACKAGE_DEPENDS ${_terminfo_package})
endif()

if(NOT WIN32)
  set(CPACK_DEBIAN_PACKAGE_VERSION_FULL "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
                 ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
  gzip_at_build(debian_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian _changelog)
  foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_component} COMPONENT ${_component})
  endforeach()
endif()

include(CPack)
