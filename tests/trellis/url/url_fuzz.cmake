# The parser's source is compiled into the target, not linked from trellis_url, so that it
# carries libFuzzer's coverage instrumentation.
if(VARNIX_FUZZ)
  pkg_check_modules(URL_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
varnix_fuzz(trellis.url.url_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cpp ${PROJECT_SOURCE_DIR}/trellis/url/url.cpp
          ${PROJECT_SOURCE_DIR}/trellis/url/host.cpp ${PROJECT_SOURCE_DIR}/trellis/base/utf.cpp
  LIBS PkgConfig::URL_FUZZ_ICU
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/url_fuzz_seeds)
if(VARNIX_FUZZ)
  # Undefined behaviour ends the run instead of scrolling past.
  target_compile_options(trellis.url.url_fuzz PRIVATE -fno-sanitize-recover=undefined)
  target_link_options(trellis.url.url_fuzz PRIVATE -fno-sanitize-recover=undefined)
endif()
