varnix_test(platform.known_folders.known_folders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/known_folders_test.cpp
  LIBS known_folders
  LABELS unit)
