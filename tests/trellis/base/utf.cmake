varnix_test(trellis.base.utf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf_test.cpp
  LIBS trellis_base)
