# The shortcut, the selection capture and the paste-back: application logic
# over the platform interface, tested against the fakes.
add_library(lumeran_capture STATIC
  src/capture/clipboard_work.cpp
  src/capture/paste_back.cpp
  src/capture/pasteboard.cpp
  src/capture/poll_wait.cpp
  src/capture/selection.cpp
  src/capture/shortcut.cpp
)
target_link_libraries(lumeran_capture PUBLIC lumeran_core)

if(LUMERAN_TESTS)
  add_executable(capture_tests
    tests/capture/shortcut_test.cpp
    tests/capture/pasteboard_test.cpp
    tests/capture/selection_test.cpp
    tests/capture/paste_back_test.cpp
  )
  target_include_directories(capture_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(capture_tests PRIVATE lumeran_capture GTest::gtest_main GTest::gmock)
  gtest_discover_tests(capture_tests DISCOVERY_TIMEOUT 60)
endif()
