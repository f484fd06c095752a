# The executable: the start-up code over every area, with the built pages.
foreach(area lumeran_app_logic lumeran_gtk_shell lumeran_x11 lumeran_rewrite lumeran_capture)
  if(NOT TARGET ${area})
    message(STATUS "lumeran: the executable waits for ${area}")
    return()
  endif()
endforeach()

add_executable(lumeran src/main.cpp src/startup.cpp ${PAGE_TABLE_CPP})
target_link_libraries(lumeran PRIVATE lumeran_app_logic lumeran_gtk_shell lumeran_x11 lumeran_rewrite lumeran_capture)
# The accessibility reader runs beside the executable.
add_dependencies(lumeran lumeran-atspi-reader)

if(LUMERAN_TESTS OR LUMERAN_BENCHMARKS)
  # Captures of a window's place in a burst, from a key press or a tray pick on.
  add_executable(frame_watch tests/app/frame_watch.cpp)
  target_link_libraries(frame_watch PRIVATE PkgConfig::X11LIBS)
endif()

if(LUMERAN_TESTS)
  add_test(NAME app_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/app_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots)
  add_test(NAME lifecycle_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/lifecycle_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots)
  add_test(NAME pages_keys_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/pages_keys_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots)
  # Capture and paste-back in real editors and terminals.
  add_test(NAME editor_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/editors_test.sh $<TARGET_FILE:lumeran> ${PROJECT_BINARY_DIR}/screenshots/editors)
  set_tests_properties(editor_tests PROPERTIES TIMEOUT 600)
  # The pop-up's first frames, with a compositing manager and without one.
  add_test(NAME first_frame_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/first_frame_test.sh $<TARGET_FILE:lumeran> $<TARGET_FILE:frame_watch>
            ${PROJECT_BINARY_DIR}/screenshots)
  add_test(NAME first_frame_tests_without_compositor
    COMMAND ${PROJECT_SOURCE_DIR}/tests/gtk/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/app/first_frame_test.sh $<TARGET_FILE:lumeran> $<TARGET_FILE:frame_watch>
            ${PROJECT_BINARY_DIR}/screenshots)
  set_tests_properties(first_frame_tests_without_compositor PROPERTIES ENVIRONMENT LUMERAN_COMPOSITOR=none)
endif()

if(LUMERAN_BENCHMARKS)
  add_executable(startup_bench bench/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  add_executable(second_launch_bench bench/second_launch_bench.cpp)
  target_link_libraries(second_launch_bench PRIVATE lumeran_core)
endif()
