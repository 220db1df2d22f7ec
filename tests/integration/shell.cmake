varnix_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_run_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_setters_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_tray_test.cpp
  LIBS varnix_shell trellis_headless known_folders
  LABELS integration)
