# Tests against a private CUPS daemon that tests/support/private-cupsd starts and stops around
# them; the test programs refuse to run without it, so they never see the machine's printers.
if(NOT VARNIX_FUZZ)
  set(_private_cupsd "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd")

  add_executable(cups_listing_test ${CMAKE_CURRENT_LIST_DIR}/cups_listing_test.cpp)
  target_include_directories(cups_listing_test PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(cups_listing_test PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(cups_listing_test PRIVATE varnix_printing_listing GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME cups_listing COMMAND "${_private_cupsd}" run $<TARGET_FILE:cups_listing_test>)

  # The daemon's own queues: PDFs and files stay in its folder.
  add_test(NAME cups_listing_daemon COMMAND "${_private_cupsd}" run "${CMAKE_CURRENT_LIST_DIR}/cups_listing_daemon_test.sh")

  set_tests_properties(cups_listing cups_listing_daemon PROPERTIES TIMEOUT 60 LABELS "integration;cups")
endif()
