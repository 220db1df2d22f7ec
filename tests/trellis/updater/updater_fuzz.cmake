# The parsers' sources are compiled into each target, so that libFuzzer sees their coverage.
set(_updater_src "${PROJECT_SOURCE_DIR}/trellis/updater")
if(VARNIX_FUZZ)
  find_package(nlohmann_json REQUIRED)
endif()

varnix_fuzz(trellis.updater.manifest_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manifest_fuzz.cpp ${PROJECT_SOURCE_DIR}/trellis/core/semver.cpp
          ${_updater_src}/manifest.cpp ${_updater_src}/minisign.cpp ${_updater_src}/base64.cpp
  LIBS PkgConfig::UPDATER_SODIUM nlohmann_json::nlohmann_json
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/manifest_fuzz_seeds)

varnix_fuzz(trellis.updater.minisign_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minisign_fuzz.cpp ${_updater_src}/minisign.cpp ${_updater_src}/base64.cpp
  LIBS PkgConfig::UPDATER_SODIUM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/minisign_fuzz_seeds)
