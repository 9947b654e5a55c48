# Run by CTest (cmake -DCTEST=... -DHOSTILE=... -DHARNESS_CMAKE_DIR=...
# -DWORK=... -P): the cases of discover_hostile, registered by
# harness_discover_cases() in a project of their own, get CTest's verdict
# from their exit status alone, whatever their names and output say; a
# listing that crashes gives one failing test that says why.

function(configure_and_test work out)
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/discover_verdicts"
                          -B "${work}" "-DHOSTILE=${HOSTILE}" "-DHARNESS_CMAKE_DIR=${HARNESS_CMAKE_DIR}"
                  OUTPUT_VARIABLE configured ERROR_VARIABLE configured RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring failed (${status}):\n${configured}")
  endif()
  execute_process(COMMAND "${CTEST}" --test-dir "${work}" --output-on-failure
                  OUTPUT_VARIABLE tested ERROR_VARIABLE tested)
  set(${out} "${tested}" PARENT_SCOPE)
endfunction()

# "name: verdict" for every test, one per line, sorted.
function(verdicts out text)
  set(found "")
  while(text MATCHES "Test +#[0-9]+: hostile\\.([^\n]*[^ .]) \\.+ *(\\*\\*\\*)?([A-Za-z][A-Za-z ()]*[a-z)]) +[0-9.]+ sec\n(.*)")
    list(APPEND found "${CMAKE_MATCH_1}: ${CMAKE_MATCH_3}")
    set(text "${CMAKE_MATCH_4}")
  endwhile()
  list(SORT found)
  list(JOIN found "\n" found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

configure_and_test("${WORK}/listed" tested)
verdicts(found "${tested}")
set(expected
    "fails: Failed"
    "ignored and failing: Not Run (Disabled)"
    "ok. 0 passed. 0 failed. 1 ignored. (a name): Passed"
    "prints a skip summary then fails: Failed"
    "prints running 2 tests: Passed"
    "says running 2 tests: Passed")
list(JOIN expected "\n" expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "verdicts:\n${found}\nexpected:\n${expected}\nctest said:\n${tested}")
endif()

set(ENV{DISCOVER_HOSTILE_BREAK_LISTING} 1)
configure_and_test("${WORK}/unlisted" tested)
verdicts(found "${tested}")
if(NOT found STREQUAL "LISTING_FAILED: Failed"
   OR NOT tested MATCHES "listing the cases failed: `[^`]*discover_hostile[^`]* --list -q ` ended with status")
  message(FATAL_ERROR "a listing that crashes must give one failing test that says why; "
                      "ctest said:\n${tested}")
endif()
file(REMOVE_RECURSE "${WORK}")
