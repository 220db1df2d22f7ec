# The parser's source is compiled into the target, not linked from trellis_url, so that it
# carries libFuzzer's coverage instrumentation.
if(VARNIX_FUZZ)
  pkg_check_modules(URL_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
varnix_fuzz(fuzz_url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_url.cpp ${PROJECT_SOURCE_DIR}/trellis/url.cpp
  LIBS PkgConfig::URL_FUZZ_ICU
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/url-seeds)
if(VARNIX_FUZZ)
  # Undefined behaviour ends the run instead of scrolling past.
  target_compile_options(fuzz_url PRIVATE -fno-sanitize-recover=undefined)
  target_link_options(fuzz_url PRIVATE -fno-sanitize-recover=undefined)
endif()
