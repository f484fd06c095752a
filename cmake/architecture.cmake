# The tree's own shape: the areas include one another one way only, and the
# architecture note names only paths that exist.
if(LUMERAN_TESTS)
  add_test(NAME architecture_layering_tests COMMAND ${PROJECT_SOURCE_DIR}/tests/architecture/layering_test.sh)
  add_test(NAME architecture_paths_tests COMMAND ${PROJECT_SOURCE_DIR}/tests/architecture/paths_test.sh)
endif()
