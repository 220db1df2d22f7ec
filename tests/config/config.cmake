foreach(t config_load_test config_save_test)
  varnix_test(config.${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS varnix_config)
endforeach()
