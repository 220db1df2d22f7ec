# The core on the headless backend.
foreach(t app_test invoke_test app_exit_test app_handle_wait_test)
  varnix_test(trellis.core.${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS trellis_headless known_folders
    LABELS integration)
endforeach()
