# The pattern and URL sources are compiled into the target, not linked from trellis_url, so that
# they carry libFuzzer's coverage instrumentation.
if(VARNIX_FUZZ)
  pkg_check_modules(URL_PATTERN_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)
  pkg_check_modules(URL_PATTERN_FUZZ_RE2 REQUIRED IMPORTED_TARGET re2)
endif()
varnix_fuzz(fuzz_url_pattern
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_url_pattern.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url_pattern.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url_pattern_parser.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url_pattern_regexp.cpp
  LIBS PkgConfig::URL_PATTERN_FUZZ_ICU PkgConfig::URL_PATTERN_FUZZ_RE2
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/url_pattern-seeds)
if(VARNIX_FUZZ)
  target_compile_options(fuzz_url_pattern PRIVATE -fno-sanitize-recover=undefined)
  target_link_options(fuzz_url_pattern PRIVATE -fno-sanitize-recover=undefined)
endif()
