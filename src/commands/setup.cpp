#include "commands/setup.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "core/config.h"
#include "rewrite/rewrite.h"
#include "capture/shortcut.h"
#include "core/windows.h"

namespace lumeran {

namespace {

// A speech bubble with two lines cut out of it, drawn 4 × 4 supersampled so
// that its edges are partly transparent.
constexpr std::array<unsigned char, 276> TRAY_ICON_PNG{
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x2c, 0x00, 0x00, 0x00, 0x2c, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1e, 0x84, 0x5a, 0x01, 0x00, 0x00, 0x00, 0x01, 0x73,
    0x52, 0x47, 0x42, 0x00, 0xae, 0xce, 0x1c, 0xe9, 0x00, 0x00, 0x00, 0xce, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed,
    0x98, 0x61, 0x0d, 0xc3, 0x20, 0x10, 0x85, 0x2b, 0x61, 0x12, 0x90, 0x30, 0x09, 0x93, 0x50, 0x09, 0x95, 0x82, 0x03,
    0x24, 0x4c, 0x42, 0x25, 0x4c, 0x02, 0x12, 0x2a, 0x01, 0x09, 0xec, 0x9a, 0xd0, 0x3f, 0xcd, 0xb2, 0x05, 0xe8, 0x85,
    0x7b, 0xd9, 0xfb, 0x92, 0xf7, 0x9b, 0x2f, 0xe4, 0x20, 0x77, 0x37, 0x4d, 0x84, 0x10, 0xf2, 0x77, 0x38, 0x49, 0x90,
    0x44, 0x49, 0x56, 0x4a, 0x2c, 0x67, 0xb8, 0x5e, 0xd9, 0x45, 0x92, 0x14, 0x45, 0xcf, 0x49, 0xe5, 0xcc, 0x66, 0xd9,
    0x3c, 0x28, 0x4b, 0x4b, 0x19, 0xa4, 0x81, 0xc2, 0xa9, 0xb6, 0x3c, 0xc2, 0x40, 0xd9, 0x23, 0xa1, 0x46, 0x38, 0x1a,
    0x10, 0x8e, 0x35, 0xc2, 0xd9, 0x48, 0xba, 0x85, 0x37, 0x89, 0xbf, 0x38, 0x9b, 0xa6, 0xb0, 0x53, 0xfa, 0xe7, 0x29,
    0x0c, 0x5b, 0x12, 0x70, 0x8f, 0x8e, 0xc2, 0xda, 0xc2, 0xbe, 0xf1, 0x61, 0xf9, 0x51, 0xc2, 0x3d, 0xf0, 0x86, 0xa1,
    0x6b, 0x18, 0xae, 0xf9, 0x81, 0x6b, 0x2f, 0xe1, 0x1a, 0x78, 0xb8, 0x11, 0x09, 0x72, 0x08, 0x85, 0x1c, 0xf3, 0xcf,
    0x3c, 0x7e, 0xdc, 0xce, 0x6c, 0x6d, 0xa9, 0x32, 0x7f, 0x91, 0xbd, 0x5b, 0xdc, 0x02, 0x79, 0x24, 0xd9, 0x4f, 0xc2,
    0x7b, 0xed, 0xdd, 0x2c, 0xef, 0xd9, 0x56, 0x24, 0xd9, 0x9d, 0x57, 0x91, 0x5d, 0x11, 0x64, 0x8f, 0x1e, 0xe3, 0x89,
    0xb4, 0x7a, 0x85, 0x92, 0x25, 0x84, 0x5c, 0xc0, 0x1b, 0x6e, 0x45, 0xb9, 0x08, 0x1f, 0x2b, 0x09, 0xc6, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

MenuEntry menu_entry(MenuEntry::Kind kind, const char* id, const char* label) {
    MenuEntry entry;
    entry.kind = kind;
    entry.id = id;
    entry.label = label;
    entry.enabled = true;
    entry.checked = false;
    return entry;
}

std::vector<MenuEntry> tray_menu() {
    std::vector<MenuEntry> menu;
    menu.push_back(menu_entry(MenuEntry::Kind::item, MENU_OPEN, MENU_OPEN_LABEL));
    menu.push_back(menu_entry(MenuEntry::Kind::item, MENU_SETTINGS, MENU_SETTINGS_LABEL));
    // The mark starts cleared; only the menu layer flips it, on each pick.
    menu.push_back(menu_entry(MenuEntry::Kind::check_item, MENU_PAUSE, MENU_PAUSE_LABEL));
    menu.push_back(menu_entry(MenuEntry::Kind::separator, "", ""));
    menu.push_back(menu_entry(MenuEntry::Kind::item, MENU_QUIT, MENU_QUIT_LABEL));
    return menu;
}

void quit(const AppHandle& app) {
    if (app->shell.request_exit(0)) return;
    // The event loop has ended, so nothing will run its exit steps: write
    // the settings that still wait for their delayed save, then end at once.
    app->stores.save_all();
    std::_Exit(0);
}

}  // namespace

std::span<const unsigned char> tray_icon_png() { return TRAY_ICON_PNG; }

Status setup_app(const AppHandle& app) {
    // A refused policy leaves a Dock icon at worst; start-up goes on.
    (void)app->shell.set_activation_policy(ActivationPolicy::accessory);

    TraySpec tray;
    tray.id = TRAY_ID;
    tray.tooltip = PRODUCT_NAME;  // the display name
    tray.menu = tray_menu();
    // The shell keeps the tray until it is torn down itself, which may be
    // after the parts the application handle refers to; so it holds the
    // handle weakly, as the shell's other hooks do.
    tray.on_menu_event = [weak = std::weak_ptr<App>(app)](const std::string& id) {
        if (auto held = weak.lock()) on_tray_menu_event(held, id);
    };
    auto icon = app->shell.decode_png(TRAY_ICON_PNG);
    if (!icon) return icon.error();
    tray.icon = std::move(*icon);
    tray.icon_is_template = true;
    tray.menu_on_left_click = true;
    if (auto built = app->shell.build_tray(std::move(tray)); !built) return built;

    // A shortcut someone else holds must not stop the program, nor leave the
    // user pressing a combination that does nothing: the settings window
    // opens with the reason under the shortcut, so another one is recorded.
    auto registered = app->shortcuts.register_shortcut(load_shortcut(app));
    if (!registered)
        std::cerr << "failed to register global shortcut: " << registered.error().text << '\n' << std::flush;
    app->saved_shortcut_refused = !registered;

    if (!read_invite_code(app)) return show_settings_window(app);
    // Shown for the refusal alone, the window is a notice: if it cannot be
    // shown the program still runs as before, with the line above.
    if (app->saved_shortcut_refused) (void)show_settings_window(app);
    return {};
}

void on_tray_menu_event(const AppHandle& app, const std::string& id) {
    if (id == MENU_OPEN) {
        (void)show_popup(app, "", PopupReason::manual);  // tray picks drop their errors
    } else if (id == MENU_SETTINGS) {
        (void)show_settings_window(app);
    } else if (id == MENU_PAUSE) {
        // The menu layer has already flipped the mark for this pick; an
        // unreadable mark counts as cleared, so the shortcut comes back.
        auto mark = app->shell.menu_item_checked(MENU_PAUSE);
        (void)set_shortcut_paused(app, mark ? mark.value() : false);
    } else if (id == MENU_QUIT) {
        quit(app);
    }
}

void on_second_instance(const AppHandle& app) {
    (void)show_settings_window(app);  // nothing is shown or logged for a failure
}

}  // namespace lumeran
