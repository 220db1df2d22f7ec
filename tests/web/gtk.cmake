# Window tests of the GTK backend: real WebKitGTK views under a private Xvfb and D-Bus session.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

set(TRELLIS_TEST_SUPPORT "${PROJECT_SOURCE_DIR}/tests/support")

# gtk_window_test(name SOURCES ... [LIBS ...] [TIMEOUT s]): a GoogleTest binary run by CTest
# through the Xvfb session wrapper.
function(gtk_window_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${VARNIX_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    TRELLIS_TEST_PAGES_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtk_pages"
    TRELLIS_TEST_SUPPORT_DIR="${TRELLIS_TEST_SUPPORT}")
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND "${TRELLIS_TEST_SUPPORT}/xvfb-session" $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 180)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS window)
endfunction()

gtk_window_test(gtk_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk_test_support.cpp
  LIBS trellis_gtk trellis_scripts)

# The program the process tests start: the core with this backend, as the real program has it.
add_executable(gtk_probe ${CMAKE_CURRENT_LIST_DIR}/gtk_probe.cpp)
target_include_directories(gtk_probe PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(gtk_probe PRIVATE ${VARNIX_WARNINGS})
target_link_libraries(gtk_probe PRIVATE trellis_gtk trellis_scripts)

gtk_window_test(gtk_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_process_test.cpp
  LIBS trellis_gtk)
target_compile_definitions(gtk_process_test PRIVATE TRELLIS_TEST_PROBE="$<TARGET_FILE:gtk_probe>")
add_dependencies(gtk_process_test gtk_probe)
