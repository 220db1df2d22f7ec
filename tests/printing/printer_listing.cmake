varnix_test(printing.printer_listing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_listing_test.cpp
  LIBS varnix_printing_listing varnix_spooler_fake
  LABELS unit)
