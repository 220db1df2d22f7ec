# The program as the desktop installs it: `cmake --install` into a temporary prefix, and the
# Debian package, built once for the test that unpacks it into a throw-away root.
if(VARNIX_FUZZ OR NOT TARGET varnix)
  return()
endif()

set(_desktop_test "${CMAKE_CURRENT_LIST_DIR}/desktop_files_test.py")
set(_package_dir "${CMAKE_CURRENT_BINARY_DIR}/desktop-package")

add_test(NAME desktop.desktop_files_test.install
  COMMAND "${_desktop_test}" install "${PROJECT_BINARY_DIR}" "${VARNIX_APP_IDENTIFIER}" "${VARNIX_ICON_DIR}")
add_test(NAME desktop.desktop_files_test.package_build
  COMMAND "${_desktop_test}" package-build "${PROJECT_BINARY_DIR}/CPackConfig.cmake" "${_package_dir}")
add_test(NAME desktop.desktop_files_test.package
  COMMAND "${_desktop_test}" package "${_package_dir}" "${VARNIX_APP_IDENTIFIER}" "${VARNIX_ICON_DIR}")

set_tests_properties(desktop.desktop_files_test.install desktop.desktop_files_test.package_build desktop.desktop_files_test.package PROPERTIES
  TIMEOUT 180 LABELS "integration;desktop"
  ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
set_tests_properties(desktop.desktop_files_test.package_build PROPERTIES FIXTURES_SETUP desktop_package)
set_tests_properties(desktop.desktop_files_test.package PROPERTIES FIXTURES_REQUIRED desktop_package)
