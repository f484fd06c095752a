# The built-in pages: built with npm in pages/, then compiled into the
# executable as a Brotli page table. Rebuilt whenever a page source changes.
set(PAGES_DIR ${PROJECT_SOURCE_DIR}/pages)
set(PAGE_TABLE_CPP ${PROJECT_BINARY_DIR}/generated/page_table.cpp)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS
  ${PAGES_DIR}/src/*
  ${PAGES_DIR}/index.html
  ${PAGES_DIR}/package.json
  ${PAGES_DIR}/package-lock.json
  ${PAGES_DIR}/vite.config.*
  ${PAGES_DIR}/tsconfig*.json
  ${PROJECT_SOURCE_DIR}/data/shared_tables.json)

find_program(NPM npm REQUIRED)

add_executable(embed_pages tools/embed_pages.cpp)
target_link_libraries(embed_pages PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${PAGE_TABLE_CPP}
  COMMAND ${NPM} run build --silent
  COMMAND embed_pages ${PAGES_DIR}/dist ${PAGE_TABLE_CPP}
  WORKING_DIRECTORY ${PAGES_DIR}
  DEPENDS embed_pages ${PAGE_SOURCES}
  COMMENT "Building the pages and their page table"
  VERBATIM)
add_custom_target(pages DEPENDS ${PAGE_TABLE_CPP})
