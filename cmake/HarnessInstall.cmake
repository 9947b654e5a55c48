# `cmake --install . --component harness-dev`: the harness as a
# package another project can build its own suite on:
#
#   find_package(harness REQUIRED)
#   add_executable(my_suite my_suite.cpp)
#   target_link_libraries(my_suite PRIVATE harness::harness)
#   harness_discover_cases(my_suite)
#
# The package holds the harness library and its public headers, with the
# libraries of the platform layer and the text library the harness is built
# on (their headers are not installed), and the README and example projects
# under share/doc/harness-dev.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_harness_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/harness")
# Everything lives under the package's own names: libharness*.a (the
# targets' OUTPUT_NAMEs) and one include directory, include/harness, that
# holds harness/, platform/ and text/, so nothing claims a generic name
# like include/text beside other packages.
set(_harness_include_dir "${CMAKE_INSTALL_INCLUDEDIR}/harness")

# Headers are found in the source tree while building (each library names
# its own as $<BUILD_INTERFACE:...>); once installed only the harness's own
# (include/harness/harness/*.hpp) are: the platform layer and the text
# library are its internals, linked but not shown, so that a suite's own
# `platform` or `text` headers and namespaces meet nothing.
target_include_directories(harness INTERFACE "$<INSTALL_INTERFACE:${_harness_include_dir}>")

install(TARGETS harness platform platform_terminal text
        EXPORT harnessTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT harness-dev)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/harness/include/"
        DESTINATION ${_harness_include_dir} COMPONENT harness-dev)
# The harness's documentation and the example projects.
install(FILES "${PROJECT_SOURCE_DIR}/harness/README.md"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/harness-dev COMPONENT harness-dev)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/harness_suite" "${PROJECT_SOURCE_DIR}/examples/bazel"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/harness-dev/examples COMPONENT harness-dev)
install(EXPORT harnessTargets NAMESPACE harness:: DESTINATION ${_harness_package_dir}
        COMPONENT harness-dev)

# The package finds the terminfo library the same way the build did (the
# imported target itself is visible only in platform/).
get_target_property(_terminal_libs platform_terminal LINK_LIBRARIES)
if("Terminfo::Terminfo" IN_LIST _terminal_libs)
  set(HARNESS_NEEDS_TERMINFO ON)
else()
  set(HARNESS_NEEDS_TERMINFO OFF)
endif()
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/harnessConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/harnessConfig.cmake"
  INSTALL_DESTINATION ${_harness_package_dir})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/harnessConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/harnessConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/harnessConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/FindTerminfo.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscover.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscoverCases.cmake"
        DESTINATION ${_harness_package_dir} COMPONENT harness-dev)

# native_pelm is not installed: it runs the pelm of the build tree, whose
# path is fixed into it when it is built. pelm installs itself (component
# pelm, pelm/CMakeLists.txt).
