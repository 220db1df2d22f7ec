# A store page flooding the program with prints, on the headless backend.
varnix_test(printing.print_webview_flood_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_webview_flood_test.cpp
  LIBS varnix_shell varnix_printing trellis_headless known_folders
  LABELS integration)
