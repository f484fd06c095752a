# The tables both builds read from data/shared_tables.json: the settings
# file and its keys, the automatic-save delays and the window sizes. The
# native side gets them as constants in a generated header, the pages by
# importing the file itself.
set(SHARED_TABLES_JSON ${PROJECT_SOURCE_DIR}/data/shared_tables.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SHARED_TABLES_JSON})
file(READ ${SHARED_TABLES_JSON} SHARED_TABLES)
macro(shared_table variable)
  string(JSON ${variable} GET "${SHARED_TABLES}" ${ARGN})
endmacro()
shared_table(SETTINGS_FILE settingsFile)
foreach(key inviteCode slots lastSlotId shortcut)
  shared_table(KEY_${key} settingsKeys ${key})
endforeach()
shared_table(AUTO_SAVE_NATIVE autoSaveMs native)
shared_table(AUTO_SAVE_PAGES autoSaveMs pages)
shared_table(POPUP_WIDTH windows popup width)
shared_table(POPUP_HEIGHT windows popup height)
shared_table(SETTINGS_WIDTH windows settings width)
shared_table(SETTINGS_HEIGHT windows settings height)
shared_table(SETTINGS_MIN_WIDTH windows settings minWidth)
shared_table(SETTINGS_MIN_HEIGHT windows settings minHeight)
set(SHARED_TABLES_DIR ${PROJECT_BINARY_DIR}/generated/tables)
configure_file(${PROJECT_SOURCE_DIR}/cmake/shared_tables.h.in ${SHARED_TABLES_DIR}/shared_tables.h @ONLY)
