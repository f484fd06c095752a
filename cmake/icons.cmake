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
