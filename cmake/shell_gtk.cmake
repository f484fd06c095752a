# The real shell on GTK 3 and WebKitGTK 4.1.
add_library(lumeran_shell_gtk STATIC
  src/shell/gtk/gtk_bridge.cpp
  src/shell/gtk/gtk_shell.cpp
  src/shell/gtk/gtk_window.cpp
  src/shell/gtk/gtk_tray.cpp
)
target_link_libraries(lumeran_shell_gtk PUBLIC lumeran_shell PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::X11LIBS)
# The tray's icons lie in the icon theme, or, installed under a prefix that
# is not among the data folders, in that prefix's data folder.
target_compile_definitions(lumeran_shell_gtk PRIVATE LUMERAN_DATA_FROM_BINDIR="${LUMERAN_DATA_FROM_BINDIR}")

if(LUMERAN_TESTS)
  # A page of the tests' own that drives the bridge from inside a real view.
  set(PROBE_TABLE_CPP ${PROJECT_BINARY_DIR}/generated/probe_page_table.cpp)
  add_custom_command(
    OUTPUT ${PROBE_TABLE_CPP}
    COMMAND embed_pages ${PROJECT_SOURCE_DIR}/tests/shell/gtk/probe_page ${PROBE_TABLE_CPP}
    DEPENDS embed_pages tests/shell/gtk/probe_page/index.html tests/shell/gtk/probe_page/assets/probe.js
    VERBATIM)
  add_executable(gtk_shell_tests tests/shell/gtk/gtk_shell_test.cpp ${PROBE_TABLE_CPP})
  target_include_directories(gtk_shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The application's own configuration around the probe page comes from the core.
  target_link_libraries(gtk_shell_tests PRIVATE lumeran_shell_gtk lumeran_core GTest::gtest GTest::gmock)
  add_test(NAME gtk_shell_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/desktop/with_display.sh $<TARGET_FILE:gtk_shell_tests>)
endif()
