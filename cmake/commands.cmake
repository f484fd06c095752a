# The page commands, the setup hook, the tray menu and the second launch.
add_library(lumeran_app_logic STATIC
  src/commands.cpp
  src/setup.cpp
)
target_include_directories(lumeran_app_logic PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumeran_app_logic PUBLIC lumeran_core lumeran_capture lumeran_rewrite)

if(LUMERAN_TESTS)
  # The tray icon test decodes the PNG itself.
  find_package(ZLIB REQUIRED)
  add_executable(commands_tests
    tests/commands_test.cpp
    tests/messages_test.cpp
    tests/setup_test.cpp
  )
  target_include_directories(commands_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(commands_tests PRIVATE lumeran_app_logic ZLIB::ZLIB GTest::gtest_main GTest::gmock)
  gtest_discover_tests(commands_tests DISCOVERY_TIMEOUT 60)
endif()
