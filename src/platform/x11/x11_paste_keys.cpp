/*
 * Picks the copy and paste key style for an application from its identifier alone. Two fixed
 * tables of terminal names are searched in turn, and a name found in neither counts as an ordinary
 * application.
 */
#include "platform/x11/x11_paste_keys.h"

#include <algorithm>
#include <cctype>

namespace lumeran::x11 {

namespace {

// Terminals by their class names and application ids, in lower case.
constexpr std::string_view CONTROL_SHIFT_TERMINALS[] = {
    // clang-format off
    "xfce4-terminal", "org.xfce.terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
    "tilix", "com.gexperts.tilix", "terminator", "mate-terminal", "lxterminal", "guake", "tilda", "sakura",
    "roxterm", "terminology", "qterminal", "konsole", "org.kde.konsole", "yakuake", "kitty", "alacritty",
    "org.alacritty", "wezterm", "org.wezfurlong.wezterm", "foot", "footclient", "ghostty",
    "com.mitchellh.ghostty", "st", "st-256color", "org.gnome.console", "kgx", "org.gnome.ptyxis", "ptyxis",
    "io.elementary.terminal", "deepin-terminal", "com.raggesilver.blackbox", "cool-retro-term", "tabby",
    // clang-format on
    "hyper",
};

// Searched second, so a name that stood in both tables would count as control_shift.
constexpr std::string_view PRIMARY_SELECTION_TERMINALS[] = {
    "xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode", "aterm", "eterm", "9term",
};

// The size test comes first because std::equal is given no end for b. The casts matter too:
// std::tolower is undefined for negative values, which a plain char above 0x7F can be.
bool same_without_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view id) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view name) { return same_without_case(name, id); });
}

}  // namespace

// Names must match in full, so "XTerm" gives primary_selection while "xterm-256color" and an empty
// identifier fall through to control.
PasteKeys paste_keys_for(std::string_view bundle_id) {
    if (listed(CONTROL_SHIFT_TERMINALS, bundle_id)) return PasteKeys::control_shift;
    if (listed(PRIMARY_SELECTION_TERMINALS, bundle_id)) return PasteKeys::primary_selection;
    return PasteKeys::control;
}

}  // namespace lumeran::x11
