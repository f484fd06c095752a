# The real shell on GTK 3 and WebKitGTK 4.1.
add_library(lumeran_gtk_shell STATIC
  src/shell/gtk/gtk_shell.cpp
  src/shell/gtk/gtk_tray.cpp
)
target_link_libraries(lumeran_gtk_shell PUBLIC lumeran_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::X11LIBS)

if(LUMERAN_TESTS)
  # A page of the tests' own that drives the bridge from inside a real view.
  set(PROBE_TABLE_CPP ${PROJECT_BINARY_DIR}/generated/probe_page_table.cpp)
  add_custom_command(
    OUTPUT ${PROBE_TABLE_CPP}
    COMMAND embed_pages ${PROJECT_SOURCE_DIR}/tests/gtk/probe_page ${PROBE_TABLE_CPP}
    DEPENDS embed_pages tests/gtk/probe_page/index.html tests/gtk/probe_page/assets/probe.js
    VERBATIM)
  add_executable(gtk_shell_tests tests/gtk/gtk_shell_test.cpp ${PROBE_TABLE_CPP})
  target_include_directories(gtk_shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(gtk_shell_tests PRIVATE lumeran_gtk_shell GTest::gtest GTest::gmock)
  add_test(NAME gtk_shell_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh $<TARGET_FILE:gtk_shell_tests>)
endif()

if(LUMERAN_TESTS)
  # Each desktop wrapper gives its run an accessibility bus of its own.
  add_test(NAME private_bus_tests COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/private_bus_test.sh)
endif()
