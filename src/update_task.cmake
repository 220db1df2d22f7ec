# The update task: the background check at start-up, through the framework's updater plug-in.
include_guard(GLOBAL)
if(VARNIX_FUZZ)
  return()
endif()
varnix_library(varnix_updater
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task.cpp
  PUBLIC_LIBS trellis trellis_updater_plugin)
