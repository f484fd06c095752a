# The X11 primitives behind the platform interface, the global-shortcut
# service, the AT-SPI reader helper process, their tests under Xvfb and the
# capture benchmark.
add_library(lumeran_platform_x11 STATIC
  src/platform/x11/x11_display.cpp
  src/platform/x11/x11_keys.cpp
  src/platform/x11/x11_keyboard.cpp
  src/platform/x11/x11_paste_keys.cpp
  src/platform/x11/x11_workspace.cpp
  src/platform/x11/x11_clipboard.cpp
  src/platform/x11/x11_clipboard_owner.cpp
  src/platform/x11/x11_clipboard_reader.cpp
  src/platform/x11/x11_text_targets.cpp
  src/platform/x11/x11_desktop.cpp
  src/platform/x11/x11_accessibility.cpp
  src/platform/x11/x11_shortcut_service.cpp
  src/platform/x11/x11_platform.cpp
)
target_link_libraries(lumeran_platform_x11 PUBLIC lumeran_platform lumeran_shell PRIVATE PkgConfig::X11LIBS Threads::Threads)
# The reader's path is found beside the running executable unless the caller names one.
target_compile_definitions(lumeran_platform_x11 PRIVATE LUMERAN_ATSPI_READER_NAME="lumeran-atspi-reader"
  LUMERAN_LIBEXEC_FROM_BINDIR="${LUMERAN_LIBEXEC_FROM_BINDIR}")

# AT-SPI runs in a helper process of its own: libatspi is process-global and
# wants its own main loop, and a hung application must not block the caller.
add_executable(lumeran-atspi-reader
  src/platform/x11/atspi_reader_main.cpp
  src/platform/x11/atspi_reader.cpp
)
target_include_directories(lumeran-atspi-reader PRIVATE ${PROJECT_SOURCE_DIR}/src)
pkg_check_modules(X11_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0)
target_link_libraries(lumeran-atspi-reader PRIVATE lumeran_base PkgConfig::ATSPI PkgConfig::X11_GLIB)
# Whatever links the primitives gets the reader built beside it.
add_dependencies(lumeran_platform_x11 lumeran-atspi-reader)

if(LUMERAN_TESTS OR LUMERAN_BENCHMARKS)
  # A small GTK window of the tests' own: an entry with text that the tests
  # select, copy from and paste into.
  add_executable(x11_test_window tests/platform/x11/test_window.cpp)
  target_link_libraries(x11_test_window PRIVATE PkgConfig::GTK)
endif()

if(LUMERAN_TESTS)
  add_executable(x11_tests
    tests/platform/x11/x11_fixture.cpp
    tests/platform/x11/shortcut_service_test.cpp
    tests/platform/x11/clipboard_test.cpp
    tests/platform/x11/input_test.cpp
    tests/platform/x11/paste_keys_test.cpp
    tests/platform/x11/road_test.cpp
    tests/platform/x11/hostile_clipboard_test.cpp
  )
  target_include_directories(x11_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(x11_tests PRIVATE lumeran_platform_x11 PkgConfig::X11LIBS GTest::gtest_main GTest::gmock)
  # The road tests run the capture over the real primitives.
  target_link_libraries(x11_tests PRIVATE lumeran_capture)
  target_compile_definitions(x11_tests PRIVATE LUMERAN_HAVE_CAPTURE=1)
  # Ends through exit() while it owns the clipboard.
  add_executable(x11_exit_owner tests/platform/x11/exit_owner.cpp)
  target_link_libraries(x11_exit_owner PRIVATE lumeran_platform_x11)
  # A clipboard owner that works against its readers.
  add_executable(x11_hostile_owner tests/platform/x11/hostile_owner.cpp)
  target_link_libraries(x11_hostile_owner PRIVATE PkgConfig::X11LIBS)
  add_dependencies(x11_tests lumeran-atspi-reader x11_test_window x11_exit_owner x11_hostile_owner)
  target_compile_definitions(x11_tests PRIVATE
    LUMERAN_ATSPI_READER_PATH="$<TARGET_FILE:lumeran-atspi-reader>"
    LUMERAN_TEST_WINDOW_PATH="$<TARGET_FILE:x11_test_window>"
    LUMERAN_EXIT_OWNER_PATH="$<TARGET_FILE:x11_exit_owner>"
    LUMERAN_HOSTILE_OWNER_PATH="$<TARGET_FILE:x11_hostile_owner>")
  # These tests need a display, a window manager and a session bus: the
  # wrapper starts Xvfb, openbox and the bus of their own around the run.
  add_test(NAME x11_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/platform/x11/run_x11_tests.sh $<TARGET_FILE:x11_tests>)
  set_tests_properties(x11_tests PROPERTIES TIMEOUT 600)
endif()

if(LUMERAN_BENCHMARKS)
  add_executable(capture_bench bench/capture_bench.cpp tests/platform/x11/x11_fixture.cpp)
  target_include_directories(capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(capture_bench PRIVATE lumeran_platform_x11 PkgConfig::X11LIBS)
  target_link_libraries(capture_bench PRIVATE lumeran_capture)
  target_compile_definitions(capture_bench PRIVATE LUMERAN_HAVE_CAPTURE=1)
  add_dependencies(capture_bench lumeran-atspi-reader x11_test_window)
  target_compile_definitions(capture_bench PRIVATE
    LUMERAN_ATSPI_READER_PATH="$<TARGET_FILE:lumeran-atspi-reader>"
    LUMERAN_TEST_WINDOW_PATH="$<TARGET_FILE:x11_test_window>")
endif()
