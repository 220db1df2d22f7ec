pkg_check_modules(CONTEXT_TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(CONTEXT_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(CONTEXT_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)

varnix_test(context_permissions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_permissions_test.cpp
  LIBS varnix_context)

varnix_test(context_assets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_assets_test.cpp
  LIBS varnix_context varnix_policy_hash PkgConfig::CONTEXT_TEST_BROTLIENC)

varnix_test(context_access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_resolved_test.cpp ${CMAKE_CURRENT_LIST_DIR}/context_admission_test.cpp
  LIBS varnix_context varnix_build_settings)

varnix_test(context_identity_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_identity_test.cpp
  LIBS varnix_context varnix_build_settings PkgConfig::CONTEXT_TEST_PNG PkgConfig::CONTEXT_TEST_SODIUM)
if(TARGET context_identity_test)
  target_compile_definitions(context_identity_test PRIVATE "VARNIX_ICON_DIR=\"${VARNIX_ICON_DIR}\"")
endif()
