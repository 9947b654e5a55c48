# harness_discover_cases(<target>
#                        [PREFIX <text>]
#                        [TEST_SUFFIX <text>]
#                        [TEST_LIST <variable>]
#                        [EXTRA_ARGS <arg>...]
#                        [DISCOVERY_TIMEOUT <seconds>]
#                        [PROPERTIES <name> <value>...])
#
# PROPERTIES comes last and takes every argument after it, whole, as
# CTest properties of each test: a name or value may be any word, this
# function's keywords included (PROPERTIES TIMEOUT 2 LABELS PREFIX).
# Registers every case of a harness executable as a CTest test of its own,
# named PREFIX, the case name, then TEST_SUFFIX. The names of the tests are
# set, when CTest reads the tests, in the variable TEST_LIST (by default
# <target>_TESTS), for a later TEST_INCLUDE_FILES script to use, as
# gtest_discover_tests does. The cases are read from the
# executable's listing (`--list -q`) when CTest runs, so that the build needs
# nothing but the executable; the listing is read again whenever the
# executable is newer than the cases last read.
#
# Each test runs `<target> --exact <EXTRA_ARGS> -- <case name>`: exactly that
# case, whatever characters its name holds, and passes or fails by the run's
# exit status alone, never by what the case printed. Ignored cases (those
# the listing with `--ignored` names) are registered disabled. When the
# executable cannot be listed, or is not built, one failing test says why.
# An executable marked with a CROSSCOMPILING_EMULATOR is listed and run
# through it.

set(_HARNESS_DISCOVER_AT_TEST_TIME "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscoverCases.cmake")

function(harness_discover_cases target)
  set(_own ${ARGN})
  set(arg_PROPERTIES "")
  list(FIND _own PROPERTIES _at)
  if(NOT _at EQUAL -1)
    math(EXPR _after "${_at} + 1")
    list(SUBLIST _own ${_after} -1 arg_PROPERTIES)
    list(SUBLIST _own 0 ${_at} _own)
  endif()
  cmake_parse_arguments(arg "" "PREFIX;TEST_SUFFIX;TEST_LIST;DISCOVERY_TIMEOUT" "EXTRA_ARGS" ${_own})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "harness_discover_cases: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "harness_discover_cases: ${target} is not a target")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST ${target}_TESTS)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  list(LENGTH arg_PROPERTIES _count)
  math(EXPR _odd "${_count} % 2")
  if(_odd)
    message(FATAL_ERROR "harness_discover_cases: PROPERTIES takes names and values in pairs")
  endif()

  get_property(_emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")

  # Handed over as variables rather than as arguments, so that no name or
  # value (a property named TIMEOUT, an argument PREFIX) can be taken for a
  # keyword; lists as bracket arguments keep every character of their items.
  set(_args "")
  foreach(_name IN ITEMS EMULATOR EXTRA_ARGS PROPERTIES)
    if(_name STREQUAL "EMULATOR")
      set(_items ${_emulator})
    else()
      set(_items ${arg_${_name}})
    endif()
    string(APPEND _args "set(arg_${_name}")
    foreach(_item IN LISTS _items)
      string(APPEND _args " [==[${_item}]==]")
    endforeach()
    string(APPEND _args ")\n")
  endforeach()

  # One file per configuration, since the executable's path depends on it.
  file(GENERATE OUTPUT "${_base}-$<CONFIG>.cmake" CONTENT
"include([==[${_HARNESS_DISCOVER_AT_TEST_TIME}]==])
set(arg_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(arg_PREFIX [==[${arg_PREFIX}]==])
set(arg_TEST_SUFFIX [==[${arg_TEST_SUFFIX}]==])
set(arg_TEST_LIST [==[${arg_TEST_LIST}]==])
set(arg_CMAKE [==[${CMAKE_COMMAND}]==])
set(arg_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
set(arg_CASES_FILE [==[${_base}-$<CONFIG>-listed.cmake]==])
${_args}harness_add_listed_cases()
")
  set(_include "${_base}_include.cmake")
  file(WRITE "${_include}"
"set(_harness_cases [==[${_base}]==])
if(CTEST_CONFIGURATION_TYPE)
  include(\"\${_harness_cases}-\${CTEST_CONFIGURATION_TYPE}.cmake\")
else()
  include(\"\${_harness_cases}-${CMAKE_BUILD_TYPE}.cmake\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
