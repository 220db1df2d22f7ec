varnix_test(trellis.core.access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
  LIBS trellis_access
  LABELS unit)
