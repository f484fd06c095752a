# The rewrite client: the `rewrite` command, its request to the service and the streamed answer.
add_library(lumeran_rewrite STATIC
  src/rewrite/answer_stream.cpp
  src/rewrite/http_client.cpp
  src/rewrite/rewrite.cpp
  src/rewrite/rewrite_args.cpp
  src/rewrite/rewrite_error.cpp
  src/rewrite/service_request.cpp
)
target_link_libraries(lumeran_rewrite PUBLIC lumeran_core PkgConfig::CURL)
target_compile_definitions(lumeran_rewrite PRIVATE LUMERAN_DEFAULT_SERVER_URL="${LUMERAN_DEFAULT_SERVER_URL}")

if(LUMERAN_TESTS)
  file(GLOB REWRITE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/rewrite/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/rewrite/support/*.cpp)
  add_executable(rewrite_tests ${REWRITE_TEST_SOURCES})
  target_include_directories(rewrite_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(rewrite_tests PRIVATE lumeran_rewrite GTest::gtest_main GTest::gmock)
  gtest_discover_tests(rewrite_tests DISCOVERY_TIMEOUT 60)
endif()

if(LUMERAN_BENCHMARKS)
  add_executable(rewrite_bench bench/rewrite_bench.cpp ${PROJECT_SOURCE_DIR}/tests/rewrite/support/loopback_service.cpp)
  target_include_directories(rewrite_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(rewrite_bench PRIVATE lumeran_rewrite)
endif()
