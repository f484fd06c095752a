# The installation: the executable in bin, its accessibility reader in
# lumeran/ under the helper folder (CMAKE_INSTALL_LIBEXECDIR, where the
# executable looks when the reader is not beside it), the desktop entry, and
# in the hicolor theme the application icon (PNG at the theme sizes and SVG)
# and the tray's icons. `cmake --install build --strip` strips both programs.
if(TARGET lumeran)
  install(TARGETS lumeran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS lumeran-atspi-reader RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumeran)
install(FILES data/lumeran.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

if(LUMERAN_TESTS AND TARGET lumeran)
  add_test(NAME install_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/desktop/with_display.sh
            ${PROJECT_SOURCE_DIR}/tests/desktop/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/screenshots)
endif()
