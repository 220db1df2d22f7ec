# The updater against a local HTTPS server; the wrapper makes the certificate and stops the server.
if(NOT VARNIX_FUZZ)
  add_executable(updater_https_test ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp)
  target_include_directories(updater_https_test PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(updater_https_test PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(updater_https_test PRIVATE trellis_updater PkgConfig::UPDATER_SODIUM GTest::gtest GTest::gmock)
  add_test(NAME updater_https_test
    COMMAND "${PROJECT_SOURCE_DIR}/tests/support/https-server-run" $<TARGET_FILE:updater_https_test>)
  set_tests_properties(updater_https_test PROPERTIES TIMEOUT 180 LABELS https)
endif()
