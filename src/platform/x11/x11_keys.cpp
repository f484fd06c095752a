/*
 * Finds the server's keycode for a key given as a W3C code, a macOS key code, a keysym or a
 * modifier row, and works out which modifier bits carry Alt and Super. W3C codes go by position
 * through a constant table; macOS codes try the current layout's symbol first and fall back to the
 * position. A key that cannot be found gives no value, while the two masks fall back to the
 * customary bits. The functions lock nothing, so the caller serialises the use of the connection.
 */
#include "platform/x11/x11_keys.h"

#include <linux/input-event-codes.h>

#include <array>
#include <string>
#include <utility>

namespace lumeran::x11 {

namespace {

// Pairs a code with a physical position, not a letter: "KeyQ" is the key where a US keyboard has
// Q, whatever the layout types there.
struct NamedKey {
    std::string_view code;
    int evdev;
};

// Every key a shortcut can hold, by its W3C code value.
constexpr NamedKey NAMED_KEYS[] = {
    // clang-format off
    {"Backquote", KEY_GRAVE}, {"Backslash", KEY_BACKSLASH}, {"BracketLeft", KEY_LEFTBRACE},
    {"BracketRight", KEY_RIGHTBRACE}, {"Comma", KEY_COMMA}, {"Digit0", KEY_0}, {"Digit1", KEY_1},
    {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4}, {"Digit5", KEY_5}, {"Digit6", KEY_6},
    {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9}, {"Equal", KEY_EQUAL}, {"KeyA", KEY_A},
    {"KeyB", KEY_B}, {"KeyC", KEY_C}, {"KeyD", KEY_D}, {"KeyE", KEY_E}, {"KeyF", KEY_F}, {"KeyG", KEY_G},
    {"KeyH", KEY_H}, {"KeyI", KEY_I}, {"KeyJ", KEY_J}, {"KeyK", KEY_K}, {"KeyL", KEY_L}, {"KeyM", KEY_M},
    {"KeyN", KEY_N}, {"KeyO", KEY_O}, {"KeyP", KEY_P}, {"KeyQ", KEY_Q}, {"KeyR", KEY_R}, {"KeyS", KEY_S},
    {"KeyT", KEY_T}, {"KeyU", KEY_U}, {"KeyV", KEY_V}, {"KeyW", KEY_W}, {"KeyX", KEY_X}, {"KeyY", KEY_Y},
    {"KeyZ", KEY_Z}, {"Minus", KEY_MINUS}, {"Period", KEY_DOT}, {"Quote", KEY_APOSTROPHE},
    {"Semicolon", KEY_SEMICOLON}, {"Slash", KEY_SLASH},
    {"Backspace", KEY_BACKSPACE}, {"CapsLock", KEY_CAPSLOCK}, {"Enter", KEY_ENTER}, {"Space", KEY_SPACE},
    {"Tab", KEY_TAB},
    {"Delete", KEY_DELETE}, {"End", KEY_END}, {"Home", KEY_HOME}, {"Insert", KEY_INSERT},
    {"PageDown", KEY_PAGEDOWN}, {"PageUp", KEY_PAGEUP},
    {"ArrowDown", KEY_DOWN}, {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT}, {"ArrowUp", KEY_UP},
    {"NumLock", KEY_NUMLOCK}, {"Numpad0", KEY_KP0}, {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2},
    {"Numpad3", KEY_KP3}, {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6},
    {"Numpad7", KEY_KP7}, {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9}, {"NumpadAdd", KEY_KPPLUS},
    {"NumpadDecimal", KEY_KPDOT}, {"NumpadDivide", KEY_KPSLASH}, {"NumpadEnter", KEY_KPENTER},
    {"NumpadEqual", KEY_KPEQUAL}, {"NumpadMultiply", KEY_KPASTERISK}, {"NumpadSubtract", KEY_KPMINUS},
    {"Escape", KEY_ESC}, {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5},
    {"F6", KEY_F6}, {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11},
    {"F12", KEY_F12}, {"F13", KEY_F13}, {"F14", KEY_F14}, {"F15", KEY_F15}, {"F16", KEY_F16},
    {"F17", KEY_F17}, {"F18", KEY_F18}, {"F19", KEY_F19}, {"F20", KEY_F20}, {"F21", KEY_F21},
    {"F22", KEY_F22}, {"F23", KEY_F23}, {"F24", KEY_F24}, {"PrintScreen", KEY_SYSRQ},
    {"ScrollLock", KEY_SCROLLLOCK}, {"Pause", KEY_PAUSE},
    {"AudioVolumeDown", KEY_VOLUMEDOWN}, {"AudioVolumeMute", KEY_MUTE}, {"AudioVolumeUp", KEY_VOLUMEUP},
    {"MediaPlay", KEY_PLAYCD}, {"MediaPause", KEY_PAUSECD}, {"MediaPlayPause", KEY_PLAYPAUSE},
    {"MediaStop", KEY_STOPCD}, {"MediaTrackNext", KEY_NEXTSONG}, {"MediaTrackPrevious", KEY_PREVIOUSSONG},
    // clang-format on
};

// One key by both routes: the symbol to look for in the current layout, and the position to use
// when no key carries it. Zero is a real macOS code here (A), so it cannot mean "no key".
struct MacKey {
    std::uint16_t mac;
    KeySym keysym;  // NoSymbol: by position only
    int evdev;
};

// The ANSI positions by macOS virtual key code, as far as the system or its
// tests post or read them.
constexpr MacKey MAC_KEYS[] = {
    // clang-format off
    {0, XK_a, KEY_A}, {1, XK_s, KEY_S}, {2, XK_d, KEY_D}, {3, XK_f, KEY_F}, {4, XK_h, KEY_H},
    {5, XK_g, KEY_G}, {6, XK_z, KEY_Z}, {7, XK_x, KEY_X}, {8, XK_c, KEY_C}, {9, XK_v, KEY_V},
    {11, XK_b, KEY_B}, {12, XK_q, KEY_Q}, {13, XK_w, KEY_W}, {14, XK_e, KEY_E}, {15, XK_r, KEY_R},
    {16, XK_y, KEY_Y}, {17, XK_t, KEY_T}, {31, XK_o, KEY_O}, {32, XK_u, KEY_U}, {34, XK_i, KEY_I},
    {35, XK_p, KEY_P}, {37, XK_l, KEY_L}, {38, XK_j, KEY_J}, {40, XK_k, KEY_K}, {45, XK_n, KEY_N},
    {46, XK_m, KEY_M},
    {36, XK_Return, KEY_ENTER}, {48, XK_Tab, KEY_TAB}, {49, XK_space, KEY_SPACE},
    {51, XK_BackSpace, KEY_BACKSPACE}, {53, XK_Escape, KEY_ESC}, {76, XK_KP_Enter, KEY_KPENTER},
    // clang-format on
};

// The range is checked on the int because KeyCode is only 8 bits wide: 308 would wrap to 52 and
// name a different key.
std::optional<KeyCode> in_range(Display* display, int keycode) {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    if (keycode < min_code || keycode > max_code) return std::nullopt;
    return static_cast<KeyCode>(keycode);
}

}  // namespace

std::optional<int> evdev_code(std::string_view w3c_code) {
    for (const auto& key : NAMED_KEYS)
        if (key.code == w3c_code) return key.evdev;
    return std::nullopt;
}

std::optional<KeyCode> keycode_for_w3c_code(Display* display, std::string_view w3c_code) {
    auto evdev = evdev_code(w3c_code);
    if (!evdev) return std::nullopt;
    // X keycodes on evdev keyboards are the kernel's number plus 8, so "KeyA" (30) becomes 38. The
    // layout is not consulted, which keeps a shortcut on the same physical key when the layout
    // changes.
    return in_range(display, *evdev + 8);
}

std::optional<KeyCode> keycode_for_mac_key(Display* display, std::uint16_t mac_key_code) {
    for (const auto& key : MAC_KEYS) {
        if (key.mac != mac_key_code) continue;
        if (key.keysym != NoSymbol) {
            // A synthetic Control+C must hit the key that types c now. On a French AZERTY layout
            // code 0 (a) therefore resolves to the key at the US Q position. A layout with no
            // Latin letters may give 0 here, and then c falls back to position 46 + 8 = 54.
            const KeyCode by_symbol = XKeysymToKeycode(display, key.keysym);
            if (by_symbol != 0) return by_symbol;
        }
        return in_range(display, key.evdev + 8);
    }
    return std::nullopt;
}

std::optional<KeyCode> keycode_for_keysym(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Xlib reports a symbol that no key carries as 0, which is never a valid keycode.
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<KeyCode> modifier_keycode(Display* display, int modifier_index) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return std::nullopt;
    std::optional<KeyCode> found;
    // The map is eight rows of max_keypermod slots, with 0 for an empty slot. With four slots a
    // row, Control (row 2) is slots 8 to 11, and the first filled one wins. An empty row gives no
    // value.
    for (int k = 0; k < map->max_keypermod && !found; ++k)
        if (const KeyCode code = map->modifiermap[modifier_index * map->max_keypermod + k]; code != 0) found = code;
    XFreeModifiermap(map);
    return found;
}

// Collects the bit of each row that holds one of the symbols, so the result can have several bits
// set and is to be tested with &. Row 3 gives 1 << 3 = 8, which is Mod1Mask. Only a key's
// unshifted symbol in the first group is compared. Zero means no match or no map.
unsigned int modifier_mask_of(Display* display, std::initializer_list<KeySym> symbols) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
            if (code == 0) continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            for (KeySym wanted : symbols)
                if (sym == wanted) mask |= 1u << modifier;
        }
    XFreeModifiermap(map);
    return mask;
}

unsigned int alt_mask(Display* display) {
    const unsigned int mask = modifier_mask_of(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    // Which row carries Alt is up to the keymap, so Mod1 is assumed only when the search finds
    // nothing.
    return mask ? mask : Mod1Mask;
}

unsigned int super_mask(Display* display) {
    const unsigned int mask = modifier_mask_of(display, {XK_Super_L, XK_Super_R});
    // Mod4 is the usual row for Super and likewise only the fallback.
    return mask ? mask : Mod4Mask;
}

}  // namespace lumeran::x11
