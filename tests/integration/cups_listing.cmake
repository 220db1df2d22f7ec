# Lists the printers of a private CUPS daemon that the test script starts and stops; the
# binary alone refuses to run, so it never reads the machine's own printers.
if(NOT VARNIX_FUZZ)
  add_executable(cups_listing_test ${CMAKE_CURRENT_LIST_DIR}/cups_listing_test.cpp)
  target_include_directories(cups_listing_test PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(cups_listing_test PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(cups_listing_test PRIVATE varnix_printing_listing GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME cups_listing
    COMMAND "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd" run $<TARGET_FILE:cups_listing_test>)
  set_tests_properties(cups_listing PROPERTIES TIMEOUT 60 LABELS "integration;cups")
endif()
