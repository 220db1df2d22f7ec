# Window tests of the GTK backend: real WebKitGTK views under a private Xvfb and D-Bus session.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

set(TRELLIS_TEST_SUPPORT "${PROJECT_SOURCE_DIR}/tests/support")
set(_gtk_defs
  TRELLIS_TEST_PAGES_DIR="${CMAKE_CURRENT_LIST_DIR}/pages"
  TRELLIS_TEST_SUPPORT_DIR="${TRELLIS_TEST_SUPPORT}")

varnix_test(trellis.gtk.window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk_test_support.cpp
  LIBS trellis_gtk trellis_scripts
  LABELS window TIMEOUT 180
  WRAPPER "${TRELLIS_TEST_SUPPORT}/xvfb-session")
target_compile_definitions(trellis.gtk.window_test PRIVATE ${_gtk_defs})

# The program the process tests start: the core with this backend, as the real program has it.
add_executable(gtk_probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
target_include_directories(gtk_probe PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(gtk_probe PRIVATE ${VARNIX_WARNINGS})
target_link_libraries(gtk_probe PRIVATE trellis_gtk trellis_scripts)

varnix_test(trellis.gtk.backend_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_process_test.cpp
  LIBS trellis_gtk
  LABELS window TIMEOUT 180
  WRAPPER "${TRELLIS_TEST_SUPPORT}/xvfb-session")
target_compile_definitions(trellis.gtk.backend_process_test PRIVATE ${_gtk_defs} TRELLIS_TEST_PROBE="$<TARGET_FILE:gtk_probe>")
add_dependencies(trellis.gtk.backend_process_test gtk_probe)

# The reading of call bodies needs no display.
varnix_test(trellis.gtk.channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  LIBS trellis_gtk
  LABELS unit)
