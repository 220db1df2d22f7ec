# Tests against a private CUPS daemon that tests/support/private-cupsd starts and stops around
# them; the test programs refuse to run without it, so they never see the machine's printers.
if(NOT VARNIX_FUZZ)
  set(_private_cupsd "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd")

  varnix_test(printing.printer_listing_cups_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_listing_cups_test.cpp
    LIBS varnix_printing_listing
    WRAPPER "${_private_cupsd}" run)
  set_tests_properties(printing.printer_listing_cups_test PROPERTIES TIMEOUT 60 LABELS "integration;cups")
endif()
