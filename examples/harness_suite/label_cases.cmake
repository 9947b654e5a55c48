# Read by CTest after the discovered cases: each gets the label "case"
# (`ctest -L case`). An empty list is a failing test of its own.
if(example_cases)
  set_tests_properties(${example_cases} PROPERTIES LABELS case)
else()
  add_test(example.case_list_is_empty false)
endif()
