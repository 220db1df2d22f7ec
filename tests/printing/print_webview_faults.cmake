# The program printing through WebKitGTK to a private CUPS daemon under Xvfb when things go wrong:
# a flood of prints, a burst that outruns the print limit, a page that queues prints and leaves,
# and the daemon dying or freezing mid-print.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

find_package(Cups REQUIRED)
varnix_test(printing.print_webview_faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_webview_faults_test.cpp
  LIBS varnix_shell varnix_context varnix_config varnix_printing trellis_gtk Cups::Cups
  LABELS window print
  TIMEOUT 300
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd" run "${PROJECT_SOURCE_DIR}/tests/support/xvfb-session")
# Twenty real prints one after another on a loaded machine can come close to the print limit,
# so this one runs alone.
set_tests_properties(printing.print_webview_faults_test PROPERTIES RUN_SERIAL TRUE)
