varnix_test(print_routine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_routine_test.cpp
  LIBS varnix_printing trellis_headless
  LABELS integration)

varnix_test(print_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_commands_test.cpp
  LIBS varnix_printing trellis_headless
  LABELS integration)
