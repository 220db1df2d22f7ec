# The update check against a server that answers badly or not at all.
varnix_test(src.update_task_faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task_faults_test.cpp
  LIBS varnix_shell varnix_updater trellis_headless known_folders PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 150)
if(TARGET src.update_task_faults_test)
  target_compile_definitions(src.update_task_faults_test PRIVATE FAULTS_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
