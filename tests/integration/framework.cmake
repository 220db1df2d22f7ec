varnix_test(framework_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framework_app_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/framework_channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/framework_exit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/framework_wait_test.cpp
  LIBS trellis_headless known_folders
  LABELS integration)

varnix_test(framework_layering_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framework_layering_test.cpp
  ENV VARNIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  LABELS integration)
