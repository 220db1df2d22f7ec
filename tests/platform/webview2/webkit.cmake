# The WebView2-shaped print objects over real WebKitGTK views, printing silently to a private CUPS
# daemon under Xvfb.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

find_package(Cups REQUIRED)
varnix_test(platform.webview2.webkit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webkit_test.cpp
  LIBS webview2_webkit trellis_gtk Cups::Cups
  LABELS window print
  TIMEOUT 180
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/private-cupsd" run "${PROJECT_SOURCE_DIR}/tests/support/xvfb-session")
