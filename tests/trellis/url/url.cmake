varnix_test(trellis.url.url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp LIBS trellis_url)
