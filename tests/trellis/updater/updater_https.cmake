# The updater against a local HTTPS server; the wrapper makes the certificate and stops the server.
varnix_test(trellis.updater.updater_https_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp
  LIBS trellis_updater PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 180
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/https-server-run"
  OWN_MAIN)

# The same through the desktop's proxy settings, with a tunnelling proxy of the test's own.
varnix_test(trellis.updater.updater_proxy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_proxy_test.cpp
  LIBS trellis_updater PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 120
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/https-server-run"
  OWN_MAIN)
if(TARGET trellis.updater.updater_proxy_test)
  target_compile_definitions(trellis.updater.updater_proxy_test PRIVATE SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
