# Helpers with no dependency on the rest of the system: results, Unicode
# text, JSON text and detached threads.
add_library(lumeran_base STATIC
  src/base/detached_thread.cpp
  src/base/file_descriptor.cpp
  src/base/json_text.cpp
  src/base/system_error.cpp
  src/base/unicode_text.cpp
)
target_include_directories(lumeran_base PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumeran_base PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

if(LUMERAN_TESTS)
  add_executable(base_tests
    tests/base/detached_thread_test.cpp
    tests/base/unicode_text_test.cpp
  )
  target_link_libraries(base_tests PRIVATE lumeran_base GTest::gtest_main GTest::gmock)
  gtest_discover_tests(base_tests DISCOVERY_TIMEOUT 60)
endif()
