# The configuration's sources are compiled into the target, not linked from varnix_config, so that
# the reader carries libFuzzer's coverage instrumentation.
if(VARNIX_FUZZ)
  find_package(nlohmann_json 3.11 REQUIRED CONFIG)
endif()
varnix_fuzz(config.config_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/config/config.cpp
    ${PROJECT_SOURCE_DIR}/config/config_file.cpp
    ${PROJECT_SOURCE_DIR}/config/config_json.cpp
  LIBS varnix_build_settings nlohmann_json::nlohmann_json trellis_base
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/config_fuzz_seeds)
