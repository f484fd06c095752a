# The desktop suites: the built application driven on a private X server
# with real editors, terminals and keys, and the benchmarks that run there.
set(DESKTOP_TESTS ${PROJECT_SOURCE_DIR}/tests/desktop)

if(LUMERAN_TESTS OR LUMERAN_BENCHMARKS)
  # Captures of a window's place in a burst, from a key press or a tray pick on.
  add_executable(frame_watch tests/desktop/frame_watch.cpp)
  # Its captures go through shared-memory images.
  pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
  target_link_libraries(frame_watch PRIVATE PkgConfig::X11LIBS PkgConfig::XEXT)
  target_include_directories(frame_watch PRIVATE ${SHARED_TABLES_DIR})
endif()

if(LUMERAN_TESTS)
  foreach(suite app lifecycle pages_keys input_method)
    add_test(NAME ${suite}_tests
      COMMAND ${DESKTOP_TESTS}/with_display.sh
              ${DESKTOP_TESTS}/${suite}_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots)
  endforeach()
  # Capture and paste-back in real editors and terminals.
  add_test(NAME editor_tests
    COMMAND ${DESKTOP_TESTS}/with_display.sh
            ${DESKTOP_TESTS}/editors_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots/editors)
  set_tests_properties(editor_tests PROPERTIES TIMEOUT 600)
  # Paste-backs with real clipboard managers, and the end of the application with one and without.
  add_test(NAME clipboard_manager_tests
    COMMAND ${DESKTOP_TESTS}/with_display.sh
            ${DESKTOP_TESTS}/clipboard_managers_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots)
  set_tests_properties(clipboard_manager_tests PROPERTIES TIMEOUT 600)
  # The pop-up's first frames, with a compositing manager and without one.
  foreach(name first_frame_tests first_frame_tests_without_compositor)
    add_test(NAME ${name}
      COMMAND ${DESKTOP_TESTS}/with_display.sh
              ${DESKTOP_TESTS}/first_frame_test.sh $<TARGET_FILE:lumeran> $<TARGET_FILE:frame_watch>
              ${PROJECT_BINARY_DIR}/screenshots)
  endforeach()
  set_tests_properties(first_frame_tests_without_compositor PROPERTIES ENVIRONMENT LUMERAN_COMPOSITOR=none)
  # The tray item against a status-notifier host of the tests' own and in an
  # XEmbed tray, under openbox and under xfwm4.
  add_executable(status_watcher tests/desktop/status_watcher.cpp)
  target_link_libraries(status_watcher PRIVATE PkgConfig::GTK)
  # Ten starts against the host under openbox, three under xfwm4.
  foreach(run openbox|10 xfwm4|3)
    string(REPLACE "|" ";" run ${run})
    list(GET run 0 wm)
    list(GET run 1 starts)
    add_test(NAME tray_tests_${wm}
      COMMAND ${DESKTOP_TESTS}/with_display.sh
              ${DESKTOP_TESTS}/tray_test.sh $<TARGET_FILE:lumeran> $<TARGET_FILE:status_watcher> ${ICON_DIR}
              ${PROJECT_BINARY_DIR}/screenshots/tray-${wm} ${starts})
    set_tests_properties(tray_tests_${wm} PROPERTIES ENVIRONMENT LUMERAN_WM=${wm})
  endforeach()
  # Each desktop wrapper gives its run an accessibility bus of its own.
  add_test(NAME private_bus_tests COMMAND ${DESKTOP_TESTS}/private_bus_test.sh)
endif()

if(LUMERAN_BENCHMARKS)
  add_executable(jsc_diff_bench bench/jsc_diff_bench.cpp)
  target_link_libraries(jsc_diff_bench PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  add_executable(startup_bench bench/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  add_executable(second_launch_bench bench/second_launch_bench.cpp)
  target_link_libraries(second_launch_bench PRIVATE lumeran_shell)
endif()
