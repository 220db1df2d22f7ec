# A process killed while it saves its configuration, many times over.
varnix_test(config.config_save_kill_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_save_kill_test.cpp
  LIBS varnix_shell trellis_headless known_folders
  LABELS integration
  TIMEOUT 110)
