varnix_test(trellis.core.semver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
  LIBS trellis_semver)
