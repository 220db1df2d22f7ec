varnix_test(printer_listing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_listing_test.cpp
  LIBS varnix_printing_listing varnix_spooler_fake
  LABELS unit)

varnix_test(printer_listing_spooler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_listing_spooler_test.cpp
  LIBS varnix_spooler_linux varnix_spooler_fake
  LABELS unit)
