varnix_test(config_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config_load_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_save_test.cpp
  LIBS varnix_config)
