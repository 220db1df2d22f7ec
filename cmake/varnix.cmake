# Shared helpers for the project's CMake files.

set(VARNIX_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# varnix_library(name SOURCES ... [LIBS ...]): a static library with the project's warnings,
# whose headers are included as "folder/header.h" from the source root.
function(varnix_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
endfunction()

# varnix_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [WRAPPER cmd ...] [OWN_MAIN]): a
# GoogleTest binary run by CTest; with WRAPPER, CTest runs "cmd ... binary" (a script that starts
# the services the test needs, such as Xvfb, a private CUPS daemon or a local HTTPS server). With
# OWN_MAIN the sources bring their main (to read what the wrapper passes) instead of gtest_main.
function(varnix_test name)
  if(VARNIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${VARNIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(NOT A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${A_WRAPPER} $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# varnix_fuzz(name SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer target, only in fuzz builds.
# CTest runs each briefly on its seed corpus; `make fuzz` runs them longer.
set(VARNIX_FUZZ_SECONDS 15 CACHE STRING "seconds each fuzz target runs under CTest")
function(varnix_fuzz name)
  if(NOT VARNIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      "${PROJECT_SOURCE_DIR}/scripts/run-fuzzer" $<TARGET_FILE:${name}> "${A_CORPUS}" "${work}" ${VARNIX_FUZZ_SECONDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

# varnix_page_script(name SCRIPT file.js HEADER folder/header.h FUNCTION fn [PUBLIC_LIBS ...]): a
# library whose one function fn (declared in HEADER) returns the script's text, compiled in.
function(varnix_page_script name)
  cmake_parse_arguments(A "" "SCRIPT;HEADER;FUNCTION" "PUBLIC_LIBS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${A_SCRIPT}
            -DHEADER=${A_HEADER} -DFUNCTION=${A_FUNCTION} -P ${PROJECT_SOURCE_DIR}/cmake/embed_scripts.cmake
    DEPENDS ${A_SCRIPT} ${PROJECT_SOURCE_DIR}/cmake/embed_scripts.cmake)
  varnix_library(${name} SOURCES "${out}" PUBLIC_LIBS ${A_PUBLIC_LIBS})
endfunction()
