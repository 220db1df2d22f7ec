varnix_test(trellis.url.url_pattern_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_pattern_test.cpp
  LIBS trellis_url)
