# The shell on the headless backend.
foreach(t dispatcher_test run_app_test setters_test setup_app_test tray_menu_test)
  varnix_test(src.${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS varnix_shell trellis_headless known_folders
    LABELS integration)
endforeach()
