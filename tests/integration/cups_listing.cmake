# Tests against a private CUPS daemon that tests/support/private-cupsd starts and stops around
# them; the test programs refuse to run without it, so they never see the machine's printers.
if(NOT VARNIX_FUZZ)
  set(_private_cupsd "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd")

  varnix_test(cups_listing
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cups_listing_test.cpp
    LIBS varnix_printing_listing
    WRAPPER "${_private_cupsd}" run)

  # The daemon's own queues: PDFs and files stay in its folder.
  add_test(NAME cups_listing_daemon COMMAND "${_private_cupsd}" run "${CMAKE_CURRENT_LIST_DIR}/cups_listing_daemon_test.sh")

  set_tests_properties(cups_listing cups_listing_daemon PROPERTIES TIMEOUT 60 LABELS "integration;cups")
endif()
