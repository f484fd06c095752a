#include "platform/x11/x11_keyboard.h"

#include <algorithm>
#include <vector>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_paste_keys.h"
#include "platform/x11/x11_shortcut_service.h"
#include "platform/x11/x11_workspace.h"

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

bool X11Keyboard::hold_keyboard() {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d, False);
    return status == GrabSuccess;
}

void X11Keyboard::release_keyboard() {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    XUngrabKeyboard(d, CurrentTime);
    // The repeats the grab took are of no use to anyone.
    XSync(d, True);
}

void X11Keyboard::use_front_application(X11Workspace& workspace, X11Pasteboard& pasteboard) {
    std::lock_guard lock(mutex_);
    workspace_ = &workspace;
    pasteboard_ = &pasteboard;
}

// Called with the mutex held.
X11Keyboard::Press X11Keyboard::plan_press(std::uint16_t key_code) {
    Display* d = display_.get();
    PasteKeys keys = PasteKeys::control;
    if (workspace_ && pasteboard_ && (key_code == KEY_C || key_code == KEY_V))
        keys = paste_keys_for(workspace_->frontmost_bundle_id().value_or(""));

    Press press;
    std::vector<int> modifiers{ControlMapIndex};
    std::optional<KeyCode> key = keycode_for_mac_key(d, key_code);
    if (keys == PasteKeys::control_shift) modifiers.push_back(ShiftMapIndex);
    if (keys == PasteKeys::primary_selection) {
        // The terminal's selection is already on PRIMARY: no key is sent for
        // the copy, which puts that text on the clipboard instead.
        if (key_code == KEY_C) {
            // Nothing to copy gives no change, as a copy key would.
            (void)pasteboard_->copy_primary_to_clipboard(
                [this](unsigned long owner) { return workspace_->belongs_to_front_client(owner); });
            return press;
        }
        modifiers = {ShiftMapIndex};
        key = keycode_for_keysym(d, XK_Insert);
    }
    if (!key) return press;
    for (int modifier : modifiers) {
        auto code = modifier_keycode(d, modifier);
        if (!code) return press;
        press.modifiers.push_back(*code);
    }
    if (keys == PasteKeys::primary_selection && !pasteboard_->lend_clipboard_to_primary()) {
        press.modifiers.clear();  // nothing on the clipboard to paste
        return press;
    }
    press.key = key;
    return press;
}

// Called with the mutex held, before the paste key goes out.
void X11Keyboard::note_paste_into_front_window() {
    X11Workspace* workspace = workspace_;
    const auto into = workspace->front_window();
    if (!into) return;
    const Window window = *into;
    pasteboard_->note_paste({
        [workspace, window]() -> std::optional<unsigned long> { return workspace->front_dialog_over(window); },
        [workspace](unsigned long dialog) { return workspace->window_shown(dialog); },
        [workspace, window](unsigned long other) { return workspace->same_client(other, window); },
    });
}

void X11Keyboard::post_command_key_event(std::uint16_t key_code, bool down) {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    if (down) {
        Press press = plan_press(key_code);
        if (press.key) {
            // While the shortcut's key is held its grab would take the
            // synthetic key. Only then is it ended: once it is, the held
            // key's next repeat, with the user's modifiers still down,
            // starts the grab again, which takes the focus from the pop-up
            // that this capture opens and so hides it. A copy from PRIMARY
            // sends no key and leaves the grab until the key is let go.
            end_shortcut_key_grabs();
            // The user's Shift or Super would otherwise turn Control+C into
            // another combination; the modifiers they still hold are released first.
            char keys[32];
            XQueryKeymap(d, keys);
            for (KeyCode held : held_modifier_keys(d, keys)) XTestFakeKeyEvent(d, held, False, CurrentTime);
            if (key_code == KEY_V && workspace_ && pasteboard_) note_paste_into_front_window();
            for (KeyCode modifier : press.modifiers) XTestFakeKeyEvent(d, modifier, True, CurrentTime);
            XTestFakeKeyEvent(d, *press.key, True, CurrentTime);
        }
        pressed_[key_code] = std::move(press);
    } else {
        auto it = pressed_.find(key_code);
        if (it == pressed_.end()) return;
        const Press press = std::move(it->second);
        pressed_.erase(it);
        if (!press.key) return;
        XTestFakeKeyEvent(d, *press.key, False, CurrentTime);
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m)
            XTestFakeKeyEvent(d, *m, False, CurrentTime);
    }
    XSync(d, False);
}

}  // namespace lumeran::x11
