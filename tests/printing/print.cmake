varnix_test(printing.print_webview_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_webview_test.cpp
  LIBS varnix_printing trellis_headless
  LABELS integration)

varnix_test(printing.print_by_role_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_by_role_test.cpp
  LIBS varnix_printing trellis_headless
  LABELS integration)
