varnix_test(trellis.updater.minisign_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  LIBS trellis_updater_minisign PkgConfig::UPDATER_SODIUM)

varnix_test(trellis.updater.manifest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
  LIBS trellis_updater_manifest PkgConfig::UPDATER_SODIUM)

varnix_test(trellis.updater.settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS trellis_updater varnix_build_settings PkgConfig::UPDATER_SODIUM)

if(NOT VARNIX_FUZZ)
  add_executable(updater_restart_helper ${CMAKE_CURRENT_LIST_DIR}/process_restart_helper.cpp)
  target_link_libraries(updater_restart_helper PRIVATE trellis_updater_process)
endif()
varnix_test(trellis.updater.process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS trellis_updater_process trellis_updater_http PkgConfig::UPDATER_SODIUM)
if(NOT VARNIX_FUZZ)
  target_compile_definitions(trellis.updater.process_test PRIVATE RESTART_HELPER="$<TARGET_FILE:updater_restart_helper>")
  add_dependencies(trellis.updater.process_test updater_restart_helper)
endif()
