varnix_test(layering_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layering_test.cpp
  ENV VARNIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  LABELS integration)
