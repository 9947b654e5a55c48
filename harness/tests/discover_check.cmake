# Run by CTest (cmake -DCTEST=... -DBUILD_DIR=... -P): every case of
# discover_fixture is registered as a test of its own, under its exact name;
# the ignored one disabled; each with every property given to
# harness_discover_cases().
execute_process(COMMAND "${CTEST}" -N -R "^discover\\."
                WORKING_DIRECTORY "${BUILD_DIR}"
                OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status}):\n${out}")
endif()
# Line by line without CMake lists, which brackets and semicolons would upset.
set(found "")
while(out MATCHES "Test +#[0-9]+: discover\\.([^\n]*)\n(.*)")
  string(APPEND found "${CMAKE_MATCH_1}\n")
  set(out "${CMAKE_MATCH_2}")
endwhile()
set(expected "-dash\n]==] closer\nbracket[1]\nignored (Disabled)\nplain\nplain tail\nsemi;colon\nstar*.plus+\n")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "registered:\n${found}expected:\n${expected}")
endif()

execute_process(COMMAND "${CTEST}" --show-only=json-v1 -R "^discover\\.plain$"
                WORKING_DIRECTORY "${BUILD_DIR}"
                OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status}):\n${json}")
endif()
set(properties "")
string(JSON count LENGTH "${json}" tests 0 properties)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests 0 properties ${i} name)
  string(JSON value GET "${json}" tests 0 properties ${i} value)
  if(name STREQUAL "TIMEOUT" OR name STREQUAL "LABELS")
    string(APPEND properties "${name}=${value}\n")
  endif()
endforeach()
if(NOT properties MATCHES "^LABELS=\\[ \"EXTRA_ARGS\" \\]\nTIMEOUT=30(\\.0)?\n$")
  message(FATAL_ERROR "properties of discover.plain:\n${properties}")
endif()
