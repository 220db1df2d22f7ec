varnix_test(platform.spooler.cups_printer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cups_printer_test.cpp
  LIBS varnix_spooler_linux varnix_spooler_fake
  LABELS unit)
