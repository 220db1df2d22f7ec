# The updater against a local HTTPS server; the wrapper makes the certificate and stops the server.
varnix_test(trellis.updater.updater_https_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp
  LIBS trellis_updater PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 180
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/https-server-run"
  OWN_MAIN)
