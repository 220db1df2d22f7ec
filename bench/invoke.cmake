# Round trip of one page invoke on the GTK backend (needs a display: run under
# tests/support/xvfb-session).
if(TARGET trellis_gtk)
  add_executable(bench_invoke ${CMAKE_CURRENT_LIST_DIR}/invoke.cpp)
  target_include_directories(bench_invoke PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(bench_invoke PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(bench_invoke PRIVATE trellis_gtk trellis_scripts)
endif()
