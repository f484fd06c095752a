#include "platform/x11/x11_keyboard.h"

#include <algorithm>
#include <vector>

#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_shortcut_service.h"

namespace lumeran::x11 {

namespace {

bool is_down(const char keys[32], KeyCode code) { return (keys[code / 8] >> (code % 8)) & 1; }

// The keys that set a modifier which would leak into a synthetic key: every
// modifier key except the locking ones (Caps Lock, Num Lock), whose state is
// latched rather than held.
std::vector<KeyCode> held_modifier_keys(Display* display, const char keys[32]) {
    std::vector<KeyCode> out;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return out;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
            if (code == 0 || !is_down(keys, code)) continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            if (sym == XK_Caps_Lock || sym == XK_Num_Lock || sym == XK_Shift_Lock) continue;
            if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
        }
    XFreeModifiermap(map);
    return out;
}

}  // namespace

Result<std::unique_ptr<X11Keyboard>> X11Keyboard::create() {
    auto display = open_display();
    if (!display) return display.error();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.value().get(), &event_base, &error_base, &major, &minor))
        return Error{"the X server has no XTest extension"};
    return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(display).value()));
}

X11Keyboard::X11Keyboard(DisplayPtr display) : display_(std::move(display)) {}

std::uint64_t X11Keyboard::modifier_flags() {
    std::lock_guard lock(mutex_);
    XkbStateRec state{};
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) return 0;
    // Base modifiers are those of keys held now; a locked Caps Lock or Num
    // Lock is not a held key.
    const unsigned int held = state.base_mods;
    std::uint64_t flags = 0;
    if (held & ShiftMask) flags |= FLAG_SHIFT;
    if (held & ControlMask) flags |= FLAG_CONTROL;
    if (held & alt_mask(display_.get())) flags |= FLAG_OPTION;
    if (held & super_mask(display_.get())) flags |= FLAG_COMMAND;
    if (state.locked_mods & LockMask) flags |= FLAG_CAPS_LOCK;
    return flags;
}

bool X11Keyboard::key_down(std::uint16_t key_code) {
    std::lock_guard lock(mutex_);
    auto code = keycode_for_mac_key(display_.get(), key_code);
    if (!code) return false;
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    return is_down(keys, *code);
}

void X11Keyboard::post_command_key_event(std::uint16_t key_code, bool down) {
    if (down) end_shortcut_key_grabs();
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    auto code = keycode_for_mac_key(d, key_code);
    if (!code) return;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    if (down) {
        // The user's Shift or Super would otherwise turn Control+C into another
        // combination; the modifiers they still hold are released first.
        char keys[32];
        XQueryKeymap(d, keys);
        for (KeyCode held : held_modifier_keys(d, keys)) XTestFakeKeyEvent(d, held, False, CurrentTime);
        if (control != 0) XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, *code, True, CurrentTime);
    } else {
        XTestFakeKeyEvent(d, *code, False, CurrentTime);
        if (control != 0) XTestFakeKeyEvent(d, control, False, CurrentTime);
    }
    XSync(d, False);
}

}  // namespace lumeran::x11
