# Run by CTest, through the files harness_discover_cases() writes: lists the
# cases of a harness executable and adds one test per case.

# Wraps `text` in a bracket argument that no "]=...=]" inside it can end.
function(_harness_bracket out text)
  set(_eq "=")
  while(text MATCHES "]${_eq}]")
    string(APPEND _eq "=")
  endwhile()
  set(${out} "[${_eq}[${text}]${_eq}]" PARENT_SCOPE)
endfunction()

# One test named `name` that fails, its output saying `why` as it stands:
# `cmake -P` of a script that prints it and fails.
function(_harness_failing_test name why script cmake)
  _harness_bracket(_why "${why}")
  file(WRITE "${script}" "message(NOTICE ${_why})\nmessage(FATAL_ERROR \"  ${name}\")\n")
  _harness_bracket(_name "${name}")
  _harness_bracket(_cmake "${cmake}")
  _harness_bracket(_script "${script}")
  set(_harness_test "add_test(${_name} ${_cmake} -P ${_script})\n" PARENT_SCOPE)
endfunction()

# The case names of a listing (`--list -q`: one line "NAME: test" or "NAME:
# benchmark" per case), as one string of lines each ending in a line feed.
# Lines are split by hand, since a name may hold a semicolon.
function(_harness_listed_names out listing)
  set(_names "")
  string(REPLACE "\r\n" "\n" listing "${listing}")
  while(NOT listing STREQUAL "")
    string(FIND "${listing}" "\n" _end)
    if(_end EQUAL -1)
      set(_line "${listing}")
      set(listing "")
    else()
      string(SUBSTRING "${listing}" 0 ${_end} _line)
      math(EXPR _next "${_end} + 1")
      string(SUBSTRING "${listing}" ${_next} -1 listing)
    endif()
    if(_line MATCHES "^(.*): (test|benchmark)$")
      string(APPEND _names "${CMAKE_MATCH_1}\n")
    endif()
  endwhile()
  set(${out} "${_names}" PARENT_SCOPE)
endfunction()

# Runs the executable's listing with `extra` arguments; sets `out` to the
# names, or `failed` to the reason the listing failed.
function(_harness_list out failed extra)
  execute_process(
    COMMAND ${arg_EMULATOR} "${arg_EXECUTABLE}" --list -q ${extra}
    OUTPUT_VARIABLE _listing
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _status
    TIMEOUT ${arg_TIMEOUT})
  if(NOT _status EQUAL 0)
    string(CONCAT _why "listing the cases failed: `${arg_EXECUTABLE} --list -q ${extra}` "
                  "ended with status ${_status}\n${_listing}${_errors}")
    set(${failed} "${_why}" PARENT_SCOPE)
    return()
  endif()
  _harness_listed_names(_names "${_listing}")
  set(${out} "${_names}" PARENT_SCOPE)
  set(${failed} "" PARENT_SCOPE)
endfunction()

# Reads what the caller set in arg_EXECUTABLE, arg_PREFIX, arg_TEST_SUFFIX,
# arg_TEST_LIST, arg_CMAKE, arg_TIMEOUT, arg_CASES_FILE, arg_EMULATOR,
# arg_EXTRA_ARGS and arg_PROPERTIES (variables, so that no value is taken for a keyword).
function(harness_add_listed_cases)
  if(NOT EXISTS "${arg_EXECUTABLE}")
    # Not built (yet): one failing test that says so.
    _harness_failing_test("${arg_PREFIX}NOT_BUILT"
                          "${arg_EXECUTABLE} does not exist: build it to list its cases"
                          "${arg_CASES_FILE}-failed.cmake" "${arg_CMAKE}")
    file(WRITE "${arg_CASES_FILE}" "${_harness_test}")
    include("${arg_CASES_FILE}")
    file(REMOVE "${arg_CASES_FILE}")
    return()
  endif()

  if(NOT EXISTS "${arg_CASES_FILE}" OR "${arg_EXECUTABLE}" IS_NEWER_THAN "${arg_CASES_FILE}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${arg_CASES_FILE}")
    _harness_list(_all _failed "")
    if(_failed STREQUAL "")
      _harness_list(_ignored _failed "--ignored")
    endif()
    if(NOT _failed STREQUAL "")
      message(WARNING "${_failed}")
      _harness_failing_test("${arg_PREFIX}LISTING_FAILED" "${_failed}"
                            "${arg_CASES_FILE}-failed.cmake" "${arg_CMAKE}")
      file(WRITE "${arg_CASES_FILE}" "${_harness_test}")
      include("${arg_CASES_FILE}")
      file(REMOVE "${arg_CASES_FILE}")  # list again next time
      return()
    endif()

    set(_command "")
    foreach(_word IN LISTS arg_EMULATOR)
      _harness_bracket(_b "${_word}")
      string(APPEND _command " ${_b}")
    endforeach()
    _harness_bracket(_b "${arg_EXECUTABLE}")
    string(APPEND _command " ${_b} --exact")
    foreach(_word IN LISTS arg_EXTRA_ARGS)
      _harness_bracket(_b "${_word}")
      string(APPEND _command " ${_b}")
    endforeach()
    string(APPEND _command " --")
    set(_properties "")
    set(_pairs ${arg_PROPERTIES})
    while(_pairs)
      list(POP_FRONT _pairs _key _value)
      _harness_bracket(_b "${_value}")
      string(APPEND _properties " ${_key} ${_b}")
    endwhile()

    # The exit status alone decides; an ignored case is not run at all.
    set(_cases "")
    set(_list "")
    while(NOT _all STREQUAL "")
      string(FIND "${_all}" "\n" _end)
      string(SUBSTRING "${_all}" 0 ${_end} _case)
      math(EXPR _next "${_end} + 1")
      string(SUBSTRING "${_all}" ${_next} -1 _all)
      _harness_bracket(_test "${arg_PREFIX}${_case}${arg_TEST_SUFFIX}")
      string(APPEND _list " ${_test}")
      _harness_bracket(_filter "${_case}")
      string(APPEND _cases "add_test(${_test}${_command} ${_filter})\n")
      string(FIND "\n${_ignored}" "\n${_case}\n" _at)
      if(NOT _at EQUAL -1)
        string(APPEND _cases "set_tests_properties(${_test} PROPERTIES DISABLED TRUE)\n")
      endif()
      if(NOT _properties STREQUAL "")
        string(APPEND _cases "set_tests_properties(${_test} PROPERTIES${_properties})\n")
      endif()
    endwhile()
    string(APPEND _cases "set(${arg_TEST_LIST}${_list})\n")
    file(WRITE "${arg_CASES_FILE}.new" "${_cases}")
    file(RENAME "${arg_CASES_FILE}.new" "${arg_CASES_FILE}")
  endif()
  include("${arg_CASES_FILE}")
  set(${arg_TEST_LIST} "${${arg_TEST_LIST}}" PARENT_SCOPE)
endfunction()
