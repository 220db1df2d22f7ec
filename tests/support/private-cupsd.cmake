# The private CUPS daemon's own queues: PDFs and files stay in its folder.
if(NOT VARNIX_FUZZ)
  add_test(NAME support.private-cupsd_test
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/private-cupsd" run "${CMAKE_CURRENT_LIST_DIR}/private-cupsd_test.sh")
  set_tests_properties(support.private-cupsd_test PROPERTIES TIMEOUT 60 LABELS "integration;cups")
endif()
