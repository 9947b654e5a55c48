# A check on a value without a text form fails to compile with exactly one
# error, which names the value's type.
#   cmake -DCXX=compiler -DINCLUDE=harness/include -DSOURCE=no_text_form.cpp -P no_text_form.cmake
execute_process(
  COMMAND "${CXX}" -std=c++20 -fsyntax-only "-I${INCLUDE}" "${SOURCE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "a value without a text form compiled")
endif()
string(REGEX MATCHALL "error:" errors "${out}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one error, got ${count}:\n${out}")
endif()
if(NOT out MATCHES "value_has_no_text_form<shop::Color>")
  message(FATAL_ERROR "the error does not name the type:\n${out}")
endif()
