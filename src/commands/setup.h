#pragma once
// The setup hook the shell runs once its event loop is ready, the tray menu
// handler and the second-launch callback.

#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/config.h"
#include "base/result.h"

namespace lumeran {

// Hosts list the tray item by its id, so it is the application's identifier.
inline constexpr const char* TRAY_ID = IDENTIFIER;

// Ids of the tray menu entries; menu events carry them.
inline constexpr const char* MENU_OPEN = "open";
inline constexpr const char* MENU_SETTINGS = "settings";
inline constexpr const char* MENU_PAUSE = "pause";
inline constexpr const char* MENU_QUIT = "quit";

inline constexpr const char* MENU_OPEN_LABEL = "직접 입력해서 고치기";
inline constexpr const char* MENU_SETTINGS_LABEL = "설정…";
inline constexpr const char* MENU_PAUSE_LABEL = "일시정지";
inline constexpr const char* MENU_QUIT_LABEL = "종료";

// The status-bar image: a 44 × 44 RGBA PNG, black where it is drawn, the
// shape given by its alpha channel, shown as a template image.
std::span<const unsigned char> tray_icon_png();

// Makes the process a menu-bar accessory, builds the tray, registers the
// saved shortcut and shows the settings window while no invite code is
// stored. The first error ends the hook; start-up treats it as fatal.
Status setup_app(const AppHandle& app);

// Every pick in the tray menu, on the main thread; errors are dropped.
void on_tray_menu_event(const AppHandle& app, const std::string& id);

// A second launch of the program shows the running copy's settings window.
void on_second_instance(const AppHandle& app);

}  // namespace lumeran
