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

function(harness_add_listed_cases)
  cmake_parse_arguments(arg "" "EXECUTABLE;PREFIX;TIMEOUT;CASES_FILE"
                        "EMULATOR;EXTRA_ARGS;PROPERTIES" ${ARGN})
  if(NOT EXISTS "${arg_EXECUTABLE}")
    # Not built (yet): one test that says so.
    _harness_bracket(_name "${arg_PREFIX}NOT_BUILT")
    _harness_bracket(_exe "${arg_EXECUTABLE}")
    file(WRITE "${arg_CASES_FILE}" "add_test(${_name} ${_exe})\n")
    include("${arg_CASES_FILE}")
    file(REMOVE "${arg_CASES_FILE}")
    return()
  endif()

  if(NOT EXISTS "${arg_CASES_FILE}" OR "${arg_EXECUTABLE}" IS_NEWER_THAN "${arg_CASES_FILE}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${arg_CASES_FILE}")
    execute_process(
      COMMAND ${arg_EMULATOR} "${arg_EXECUTABLE}" --list -q
      OUTPUT_VARIABLE _listing
      ERROR_VARIABLE _errors
      RESULT_VARIABLE _status
      TIMEOUT ${arg_TIMEOUT})
    if(NOT _status EQUAL 0)
      message(WARNING "Cannot list the cases of ${arg_EXECUTABLE} (${_status}):\n"
                      "${_listing}${_errors}")
      _harness_bracket(_name "${arg_PREFIX}LISTING_FAILED")
      file(WRITE "${arg_CASES_FILE}.new" "add_test(${_name} \"${CMAKE_COMMAND}\" -E false)\n")
      file(RENAME "${arg_CASES_FILE}.new" "${arg_CASES_FILE}")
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

    # One line per case: "NAME: test" or "NAME: benchmark". Lines are split
    # by hand, since a name may hold a semicolon.
    set(_cases "")
    string(REPLACE "\r\n" "\n" _listing "${_listing}")
    while(NOT _listing STREQUAL "")
      string(FIND "${_listing}" "\n" _end)
      if(_end EQUAL -1)
        set(_line "${_listing}")
        set(_listing "")
      else()
        string(SUBSTRING "${_listing}" 0 ${_end} _line)
        math(EXPR _next "${_end} + 1")
        string(SUBSTRING "${_listing}" ${_next} -1 _listing)
      endif()
      if(_line MATCHES "^(.*): (test|benchmark)$")
        set(_case "${CMAKE_MATCH_1}")
        _harness_bracket(_test "${arg_PREFIX}${_case}")
        _harness_bracket(_filter "${_case}")
        # "running 1 test" when exactly one case was selected; "0 passed. 0
        # failed. 1 ignored" (any character for the semicolons, which would
        # split the property into several expressions) when it was ignored.
        string(APPEND _cases
          "add_test(${_test}${_command} ${_filter})\n"
          "set_tests_properties(${_test} PROPERTIES\n"
          "  FAIL_REGULAR_EXPRESSION [==[running ([02-9]|[1-9][0-9]+) tests]==]\n"
          "  SKIP_REGULAR_EXPRESSION [==[ok\\. 0 passed. 0 failed. 1 ignored.]==]${_properties})\n")
      endif()
    endwhile()
    file(WRITE "${arg_CASES_FILE}.new" "${_cases}")
    file(RENAME "${arg_CASES_FILE}.new" "${arg_CASES_FILE}")
  endif()
  include("${arg_CASES_FILE}")
endfunction()
