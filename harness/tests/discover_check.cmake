# Run by CTest (cmake -DCTEST=... -DBUILD_DIR=... -P): every case of
# discover_fixture is registered as a test of its own, under its exact name;
# the ignored one disabled.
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
