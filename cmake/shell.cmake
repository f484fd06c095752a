# The shell's interfaces and its platform-neutral services: the bridge's wire
# form, the per-user folders, the page files and store, timers, the runtime
# folder, the settings store and the single-instance guard.
add_library(lumeran_shell STATIC
  src/shell/bridge_protocol.cpp
  src/shell/folders.cpp
  src/shell/invalid_args.cpp
  src/shell/page_files.cpp
  src/shell/page_store.cpp
  src/shell/real_timers.cpp
  src/shell/runtime_dir.cpp
  src/shell/settings_store.cpp
  src/shell/single_instance.cpp
)
target_link_libraries(lumeran_shell PUBLIC lumeran_base PRIVATE PkgConfig::BROTLI)

if(LUMERAN_TESTS)
  add_executable(shell_tests
    tests/shell/settings_paths_test.cpp
  tests/shell/settings_store_test.cpp
    tests/shell/shell_services_test.cpp
  )
  target_include_directories(shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The fakes' application handle and the settings access come from the core.
  target_link_libraries(shell_tests PRIVATE lumeran_shell lumeran_core PkgConfig::BROTLI GTest::gtest_main GTest::gmock)
  # A program that saves in a loop, for the tests that kill a save midway.
  add_executable(store_saver tests/shell/store_saver.cpp)
  target_link_libraries(store_saver PRIVATE lumeran_shell)
  # A launch that claims the single instance as the application does.
  add_executable(instance_launcher tests/shell/instance_launcher.cpp)
  target_link_libraries(instance_launcher PRIVATE lumeran_shell)
  add_dependencies(shell_tests store_saver instance_launcher)
  target_compile_definitions(shell_tests PRIVATE STORE_SAVER="$<TARGET_FILE:store_saver>"
                                                 INSTANCE_LAUNCHER="$<TARGET_FILE:instance_launcher>")
  gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60)
endif()
