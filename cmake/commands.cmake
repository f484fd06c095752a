# The page commands, the setup hook, the tray menu and the second launch.
add_library(lumeran_commands STATIC
  src/commands/commands.cpp
  src/commands/setup.cpp
)
target_link_libraries(lumeran_commands PUBLIC lumeran_core lumeran_capture lumeran_rewrite)

if(LUMERAN_TESTS)
  # The tray icon test decodes the PNG itself.
  find_package(ZLIB REQUIRED)
  add_executable(commands_tests
    tests/commands/commands_test.cpp
    tests/commands/messages_test.cpp
    tests/commands/setup_test.cpp
  )
  target_include_directories(commands_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(commands_tests PRIVATE lumeran_commands ZLIB::ZLIB GTest::gtest_main GTest::gmock)
  gtest_discover_tests(commands_tests DISCOVERY_TIMEOUT 60)
endif()
