# The application core: its handle, its configuration, the diagnostics log,
# the settings access, the windows and the pop-up's placement.
add_library(lumeran_core STATIC
  src/core/config.cpp
  src/core/diagnostics.cpp
  src/core/placement.cpp
  src/core/settings_access.cpp
  src/core/windows.cpp
  ${WINDOW_ICON_CPP}
)
target_link_libraries(lumeran_core PUBLIC lumeran_shell lumeran_platform lumeran_base)
# The tables shared with the pages.
target_include_directories(lumeran_core PUBLIC ${SHARED_TABLES_DIR})

if(LUMERAN_TESTS)
  add_executable(core_tests
    tests/core/diagnostics_test.cpp
    tests/core/placement_test.cpp
    tests/core/windows_test.cpp
  )
  target_include_directories(core_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(core_tests PRIVATE lumeran_core GTest::gtest_main GTest::gmock)
  gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 60)
endif()
