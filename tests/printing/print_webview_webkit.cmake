# The program itself printing its main window's page through WebKitGTK to a private CUPS daemon
# under Xvfb.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

varnix_test(printing.print_webview_webkit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_webview_webkit_test.cpp
  LIBS varnix_shell varnix_context varnix_config trellis_gtk
  LABELS window print
  TIMEOUT 180
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd" run "${PROJECT_SOURCE_DIR}/tests/support/xvfb-session")
