# The program's own pages (the settings page and the page print bridge) in a real application on
# the GTK backend under Xvfb, each binary one application with a scripted command handler.
if(VARNIX_FUZZ OR NOT TARGET trellis_gtk)
  return()
endif()

add_library(pages_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/pages_support.cpp)
target_include_directories(pages_test_support PUBLIC "${PROJECT_SOURCE_DIR}")
target_compile_options(pages_test_support PRIVATE ${VARNIX_WARNINGS})
target_compile_definitions(pages_test_support PRIVATE
  VARNIX_PAGES_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/pages_fixtures")
target_link_libraries(pages_test_support PUBLIC varnix_context trellis_gtk GTest::gtest)

foreach(area setup bridge)
  varnix_test(web.${area}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${area}_test.cpp
    LIBS pages_test_support
    LABELS window
    TIMEOUT 120
    # A web process still writing its shader cache as the session ends keeps the session's
    # temporary folder from being removed, which fails a run that passed.
    ENV MESA_SHADER_CACHE_DISABLE=true
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/xvfb-session)
endforeach()
