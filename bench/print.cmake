# Silent print on the GTK backend against WebKit's own print operation and lp (needs a display and
# a private CUPS daemon: run under tests/support/private-cupsd run tests/support/xvfb-session).
if(TARGET trellis_gtk)
  find_package(Cups REQUIRED)
  add_executable(bench_print ${CMAKE_CURRENT_LIST_DIR}/print.cpp)
  target_include_directories(bench_print PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(bench_print PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(bench_print PRIVATE varnix_shell varnix_context varnix_config trellis_gtk Cups::Cups)
endif()
