# Silent printing in real WebKitGTK views to a private CUPS daemon under Xvfb: the WebView2-shaped
# print objects, and the program itself printing its main window's page.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

find_package(Cups REQUIRED)
set(WKPRINT_WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd" run "${PROJECT_SOURCE_DIR}/tests/support/xvfb-session")

varnix_test(wkprint_webkit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wkprint_webkit_test.cpp
  LIBS webview2_webkit trellis_gtk Cups::Cups
  LABELS window print
  TIMEOUT 180
  WRAPPER ${WKPRINT_WRAPPER})

varnix_test(wkprint_app_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wkprint_app_test.cpp
  LIBS varnix_shell varnix_context varnix_config trellis_gtk
  LABELS window print
  TIMEOUT 180
  WRAPPER ${WKPRINT_WRAPPER})
