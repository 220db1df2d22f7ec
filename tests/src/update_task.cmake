# The update task: its lines and steps with scripted steps, its start beside the main window,
# and the real plug-in against a local HTTPS server.
include("${PROJECT_SOURCE_DIR}/src/update_task.cmake")

varnix_test(src.update_task_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task_test.cpp
  LIBS varnix_updater trellis_headless known_folders varnix_build_settings
  LABELS integration)

varnix_test(src.update_task_https_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task_https_test.cpp
  LIBS varnix_updater trellis_headless known_folders PkgConfig::UPDATER_SODIUM
  LABELS https
  TIMEOUT 180
  WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/https-server-run"
  OWN_MAIN)
