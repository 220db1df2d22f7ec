# Start-up and memory against the least WebKitGTK program, MiniBrowser and Chromium
# (run by bench/startup/run on a display; the directory is skipped when fuzzing).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(BENCH_WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(BENCH_WEBKIT_FOUND)
  add_executable(bench_startup_minimal ${CMAKE_CURRENT_LIST_DIR}/startup/minimal.c)
  target_link_libraries(bench_startup_minimal PRIVATE PkgConfig::BENCH_WEBKIT)
endif()
