# Labels for the tests that gtest_discover_tests finds. Its own PROPERTIES
# option flattens a list ("daemon;unit" loses "unit"), so the labels are set
# from an include file that ctest reads after the discovered tests.
function(dropmoat_test_labels target labels)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
