# The application core and the shell's platform-neutral services.
add_library(lumeran_core STATIC
  src/config.cpp
  src/diagnostics.cpp
  src/json_text.cpp
  src/placement.cpp
  src/settings_access.cpp
  src/unicode_text.cpp
  src/windows.cpp
  src/shell/bridge_protocol.cpp
  src/shell/folders.cpp
  src/shell/invalid_args.cpp
  src/shell/page_files.cpp
  src/shell/page_store.cpp
  src/shell/real_timers.cpp
  src/shell/runtime_dir.cpp
  src/shell/settings_store.cpp
  src/shell/single_instance.cpp
  src/platform/real_clock.cpp
)
target_include_directories(lumeran_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumeran_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads PRIVATE PkgConfig::BROTLI)

if(LUMERAN_TESTS)
  add_executable(core_tests
    tests/diagnostics_test.cpp
    tests/placement_test.cpp
    tests/settings_store_test.cpp
    tests/shell_services_test.cpp
    tests/windows_test.cpp
  )
  target_include_directories(core_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(core_tests PRIVATE lumeran_core PkgConfig::BROTLI GTest::gtest_main GTest::gmock)
  # A program that saves in a loop, for the tests that kill a save midway.
  add_executable(store_saver tests/store_saver.cpp)
  target_link_libraries(store_saver PRIVATE lumeran_core)
  add_dependencies(core_tests store_saver)
  target_compile_definitions(core_tests PRIVATE STORE_SAVER="$<TARGET_FILE:store_saver>")
  gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 60)
endif()

# The application icon, drawn at build time: the default window icon
# compiled into the core and the theme icons the installation puts in place.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
add_executable(draw_icons tools/draw_icons.cpp)
target_link_libraries(draw_icons PRIVATE PkgConfig::CAIRO)
set(ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(WINDOW_ICON_CPP ${PROJECT_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${WINDOW_ICON_CPP} ${ICON_DIR}/hicolor/256x256/apps/lumeran.png
  COMMAND draw_icons ${ICON_DIR} ${WINDOW_ICON_CPP}
  DEPENDS draw_icons
  VERBATIM)
target_sources(lumeran_core PRIVATE ${WINDOW_ICON_CPP})
