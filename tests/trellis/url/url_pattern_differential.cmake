# trellis::UrlPattern against a second implementation of the URL Pattern Standard, run by Node.js,
# on generated pattern/address pairs: a few thousand in every build's tests, more under `make fuzz`
# (which sets VARNIX_URL_PATTERN_PAIRS), where the driver also runs under the sanitizers.
set(VARNIX_URL_PATTERN_PAIRS 3000 CACHE STRING "pattern/address pairs the URL pattern differential test compares")
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
add_executable(url_pattern_driver ${PROJECT_SOURCE_DIR}/tests/differential/url_pattern_driver.cpp)
target_include_directories(url_pattern_driver PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(url_pattern_driver PRIVATE ${VARNIX_WARNINGS})
target_link_libraries(url_pattern_driver PRIVATE trellis_url nlohmann_json::nlohmann_json)
add_test(NAME url_pattern_differential
  COMMAND ${PROJECT_SOURCE_DIR}/tests/differential/run $<TARGET_FILE:url_pattern_driver> ${VARNIX_URL_PATTERN_PAIRS})
math(EXPR _url_pattern_differential_timeout "120 + ${VARNIX_URL_PATTERN_PAIRS} / 250")
set_tests_properties(url_pattern_differential PROPERTIES TIMEOUT ${_url_pattern_differential_timeout})
