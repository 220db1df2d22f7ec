# The update check against a server that answers badly or not at all.
varnix_test(faults_update_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_update_test.cpp
  LIBS varnix_shell varnix_updater trellis_headless known_folders PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 150)
if(TARGET faults_update_test)
  target_compile_definitions(faults_update_test PRIVATE FAULTS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
