# End-to-end run of the real program under test settings (test domains, a local update endpoint,
# a test update key). tests/e2e/build makes that second configuration in VARNIX_E2E_BUILD before
# CTest runs; without it the test reports itself skipped.
if(VARNIX_FUZZ)
  return()
endif()

set(VARNIX_E2E_BUILD "${PROJECT_BINARY_DIR}/e2e" CACHE PATH "build folder of the end-to-end configuration (tests/e2e/build)")
add_test(NAME e2e COMMAND "${CMAKE_CURRENT_LIST_DIR}/run" "${VARNIX_E2E_BUILD}/src/varnix")
set_tests_properties(e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77 LABELS e2e)
