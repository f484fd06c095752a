#pragma once
// Key names and key codes: the W3C `code` values of the shortcut keys and the
// macOS virtual key codes of the platform interface, both mapped to X key codes.

#include "platform/x11/x11_xlib.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace lumeran::x11 {

// The Linux evdev code of the key at that W3C `code` position.
std::optional<int> evdev_code(std::string_view w3c_code);

// The X key code of the W3C `code` position: evdev + 8 on every evdev-based
// server, which a keysym lookup would miss for F13–F24 and some keypad keys.
std::optional<KeyCode> keycode_for_w3c_code(Display* display, std::string_view w3c_code);

// The X key code for a macOS virtual key code. Letters go by the symbol they
// type in the current layout, so Control+C copies under any layout; keys
// without a symbol of their own go by position.
std::optional<KeyCode> keycode_for_mac_key(Display* display, std::uint16_t mac_key_code);

// The key of that symbol in the current map, if one carries it.
std::optional<KeyCode> keycode_for_keysym(Display* display, KeySym keysym);

// A key that sets the modifier (ShiftMapIndex, ControlMapIndex …) in the
// current modifier map, whatever symbol it carries; none when no key does,
// as with Control on a layout that turns the left Control key into Meta and
// has no right one.
std::optional<KeyCode> modifier_keycode(Display* display, int modifier_index);

// The modifier bits whose keys carry one of the symbols in the current
// modifier map (Mod1 for Alt and Mod4 for Super on common layouts); 0 when none does.
unsigned int modifier_mask_of(Display* display, std::initializer_list<KeySym> symbols);

// Alt and Super as this server maps them, with the usual bits when it maps neither.
unsigned int alt_mask(Display* display);
unsigned int super_mask(Display* display);

}  // namespace lumeran::x11
