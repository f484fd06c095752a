# The architecture note names only paths that exist.
if(LUMERAN_TESTS)
  add_test(NAME architecture_paths_tests COMMAND ${PROJECT_SOURCE_DIR}/tests/docs/architecture_paths_test.sh)
endif()
