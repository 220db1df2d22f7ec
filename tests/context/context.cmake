pkg_check_modules(CONTEXT_TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(CONTEXT_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(CONTEXT_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)

varnix_test(context.permissions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/permissions_test.cpp
  LIBS varnix_context)

varnix_test(context.asset_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/asset_table_test.cpp
  LIBS varnix_context varnix_policy_hash PkgConfig::CONTEXT_TEST_BROTLIENC)

foreach(t capability_test capability_admission_test)
  varnix_test(context.${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS varnix_context varnix_build_settings)
endforeach()

varnix_test(context.identity_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/identity_test.cpp
  LIBS varnix_context varnix_build_settings PkgConfig::CONTEXT_TEST_PNG PkgConfig::CONTEXT_TEST_SODIUM)
if(TARGET context.identity_test)
  target_compile_definitions(context.identity_test PRIVATE "VARNIX_ICON_DIR=\"${VARNIX_ICON_DIR}\"")
endif()
