# The pattern and URL sources are compiled into the target, not linked from trellis_url, so that
# they carry libFuzzer's coverage instrumentation.
if(VARNIX_FUZZ)
  pkg_check_modules(URL_PATTERN_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)
  pkg_check_modules(URL_PATTERN_FUZZ_RE2 REQUIRED IMPORTED_TARGET re2)
endif()
varnix_fuzz(trellis.url.url_pattern_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/url_pattern_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url/url.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url/host.cpp
    ${PROJECT_SOURCE_DIR}/trellis/base/utf.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url/url_pattern.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url/url_pattern_parser.cpp
    ${PROJECT_SOURCE_DIR}/trellis/url/url_pattern_regexp.cpp
  LIBS PkgConfig::URL_PATTERN_FUZZ_ICU PkgConfig::URL_PATTERN_FUZZ_RE2
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/url_pattern_fuzz_seeds)
if(VARNIX_FUZZ)
  target_compile_options(trellis.url.url_pattern_fuzz PRIVATE -fno-sanitize-recover=undefined)
  target_link_options(trellis.url.url_pattern_fuzz PRIVATE -fno-sanitize-recover=undefined)
endif()
