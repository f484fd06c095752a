#include "capture/shortcut.h"

#include <map>
#include <vector>

#include "base/detached_thread.h"
#include "capture/selection.h"
#include "core/settings_access.h"
#include "base/unicode_text.h"

namespace lumeran {

namespace {

// The W3C code values a shortcut can hold, in the letter case they are written in.
constexpr std::string_view KEY_NAMES[] = {
    // writing-system keys
    // clang-format off
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "Equal",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Minus", "Period", "Quote", "Semicolon", "Slash",
    // clang-format on
    // functional keys
    "Backspace", "CapsLock", "Enter", "Space", "Tab",
    // control pad
    "Delete", "End", "Home", "Insert", "PageDown", "PageUp",
    // arrow pad
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    // numeric keypad
    // clang-format off
    "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply",
    "NumpadSubtract",
    // function section
    "Escape", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "PrintScreen", "ScrollLock", "Pause",
    // media keys
    "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious",
    // clang-format on
};

// Maps one extra spelling to a code value. find_key() compares upper-case text, so a name entered
// here in lower case would never match.
struct FurtherName {
    std::string_view name;  // already upper case
    std::string_view key;
};

// Other spellings a key token may use: the character a writing-system key
// types, and a few customary words.
constexpr FurtherName FURTHER_NAMES[] = {
    // clang-format off
    {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"}, {",", "Comma"},
    {"0", "Digit0"}, {"1", "Digit1"}, {"2", "Digit2"}, {"3", "Digit3"}, {"4", "Digit4"},
    {"5", "Digit5"}, {"6", "Digit6"}, {"7", "Digit7"}, {"8", "Digit8"}, {"9", "Digit9"},
    {"=", "Equal"},
    {"A", "KeyA"}, {"B", "KeyB"}, {"C", "KeyC"}, {"D", "KeyD"}, {"E", "KeyE"}, {"F", "KeyF"}, {"G", "KeyG"},
    {"H", "KeyH"}, {"I", "KeyI"}, {"J", "KeyJ"}, {"K", "KeyK"}, {"L", "KeyL"}, {"M", "KeyM"}, {"N", "KeyN"},
    {"O", "KeyO"}, {"P", "KeyP"}, {"Q", "KeyQ"}, {"R", "KeyR"}, {"S", "KeyS"}, {"T", "KeyT"}, {"U", "KeyU"},
    {"V", "KeyV"}, {"W", "KeyW"}, {"X", "KeyX"}, {"Y", "KeyY"}, {"Z", "KeyZ"},
    {"-", "Minus"}, {".", "Period"}, {"'", "Quote"}, {";", "Semicolon"}, {"/", "Slash"},
    {"UP", "ArrowUp"}, {"DOWN", "ArrowDown"}, {"LEFT", "ArrowLeft"}, {"RIGHT", "ArrowRight"},
    {"ESC", "Escape"},
    {"NUM0", "Numpad0"}, {"NUM1", "Numpad1"}, {"NUM2", "Numpad2"}, {"NUM3", "Numpad3"}, {"NUM4", "Numpad4"},
    {"NUM5", "Numpad5"}, {"NUM6", "Numpad6"}, {"NUM7", "Numpad7"}, {"NUM8", "Numpad8"}, {"NUM9", "Numpad9"},
    {"NUMADD", "NumpadAdd"}, {"NUMPLUS", "NumpadAdd"}, {"NUMPADPLUS", "NumpadAdd"},
    {"NUMDECIMAL", "NumpadDecimal"}, {"NUMDIVIDE", "NumpadDivide"}, {"NUMENTER", "NumpadEnter"},
    {"NUMEQUAL", "NumpadEqual"}, {"NUMMULTIPLY", "NumpadMultiply"}, {"NUMSUBTRACT", "NumpadSubtract"},
    // clang-format on
    {"PAUSEBREAK", "Pause"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIATRACKPREV", "MediaTrackPrevious"},
};

struct ModifierWord {
    std::string_view word;  // upper case
    Modifier modifier;
};

constexpr ModifierWord MODIFIER_WORDS[] = {
    {"SHIFT", Modifier::shift},         {"CONTROL", Modifier::control},
    {"CTRL", Modifier::control},        {"ALT", Modifier::alt},
    {"OPTION", Modifier::alt},          {"SUPER", Modifier::super},
    {"CMD", Modifier::super},           {"COMMAND", Modifier::super},
    {"CMDORCTRL", Modifier::super},     {"CMDORCONTROL", Modifier::super},
    {"COMMANDORCTRL", Modifier::super}, {"COMMANDORCONTROL", Modifier::super},
};

// Changes a to z only and ignores the locale, which is enough for the code values it turns into
// table keys.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Upper-cased name → code value, for code values and further names alike.
const std::map<std::string, std::string_view, std::less<>>& key_lookup() {
    // Built once, on the first call; C++ makes this initialisation safe across threads, and
    // afterwards the table is only read.
    static const auto table = [] {
        std::map<std::string, std::string_view, std::less<>> out;
        // emplace keeps the first entry for a name, so a code value would win over a further name
        // spelled the same.
        for (std::string_view key : KEY_NAMES) out.emplace(ascii_upper(key), key);
        for (const auto& further : FURTHER_NAMES) out.emplace(std::string(further.name), further.key);
        return out;
    }();
    return table;
}

// Every name here is ASCII, so a token can only match when its full upper-case
// form is ASCII as well.
std::optional<std::string_view> find_key(std::string_view token) {
    auto upper = to_upper_ascii(token);
    if (!upper) return std::nullopt;
    const auto& table = key_lookup();
    auto found = table.find(*upper);
    if (found == table.end()) return std::nullopt;
    // The view points at a string literal from the tables above, not at the token, so it stays
    // valid after the caller's text is gone.
    return found->second;
}

// No result does not make the token wrong: parse_shortcut() then tries it as a key.
std::optional<Modifier> find_modifier(std::string_view token) {
    auto upper = to_upper_ascii(token);
    if (!upper) return std::nullopt;
    for (const auto& entry : MODIFIER_WORDS)
        if (entry.word == *upper) return entry.modifier;
    return std::nullopt;
}

// Setting a flag twice is harmless, so "ctrl+control+k" parses like "ctrl+k".
void set_modifier(Shortcut& shortcut, Modifier modifier) {
    // clang-format off
    switch (modifier) {
        case Modifier::shift: shortcut.shift = true; break;
        case Modifier::control: shortcut.control = true; break;
        case Modifier::alt: shortcut.alt = true; break;
        case Modifier::super: shortcut.super = true; break;
    }
    // clang-format on
}

// Gives at least one token and keeps empty ones, so that parse_shortcut() can refuse them: "a++b"
// becomes "a", "" and "b", and "ctrl+" becomes "ctrl" and "". The tokens are views into the text
// and must not outlive it.
std::vector<std::string_view> split_at_plus(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (;;) {
        auto plus = text.find('+');
        tokens.push_back(text.substr(0, plus));
        if (plus == std::string_view::npos) return tokens;
        text.remove_prefix(plus + 1);
    }
}

}  // namespace

bool has_modifier(const Shortcut& shortcut, Modifier modifier) {
    // clang-format off
    switch (modifier) {
        case Modifier::shift: return shortcut.shift;
        case Modifier::control: return shortcut.control;
        case Modifier::alt: return shortcut.alt;
        case Modifier::super: return shortcut.super;
    }
    // clang-format on
    return false;
}

// Accepts any number of modifiers followed by exactly one key, in any letter case: "Ctrl +
// shift+k" gives control, shift and KeyK. Whether a modifier is required is decided in
// apply_shortcut(), so a saved lone "F5" still loads.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
    const auto tokens = split_at_plus(text);
    if (tokens.size() == 1) {
        // A lone token is taken whole: blanks around it make it no key name.
        auto key = find_key(tokens.front());
        // A modifier word alone ends here too, as does an empty text, because neither is in the
        // key table.
        if (!key) return std::nullopt;
        return Shortcut{.key = std::string(*key)};
    }
    Shortcut shortcut;
    bool have_key = false;
    for (std::string_view raw : tokens) {
        std::string_view token = trim_white_space(raw);
        // The key must come last: in "k+ctrl" the token after the key is refused, as is a second
        // key in "ctrl+a+b".
        if (token.empty() || have_key) return std::nullopt;
        if (auto modifier = find_modifier(token)) {
            set_modifier(shortcut, *modifier);
            continue;
        }
        auto key = find_key(token);
        if (!key) return std::nullopt;
        shortcut.key = std::string(*key);
        have_key = true;
    }
    // Only modifiers were given, as in "ctrl+shift".
    if (!have_key) return std::nullopt;
    return shortcut;
}

// The fixed modifier order gives equal shortcuts the same text: "Shift+Ctrl+k" and
// "control+shift+KeyK" both become "shift+control+KeyK". parse_shortcut() knows each word written
// here, so the saved text can be read back.
std::string format_shortcut(const Shortcut& shortcut) {
    std::string text;
    if (shortcut.shift) text += "shift+";
    if (shortcut.control) text += "control+";
    if (shortcut.alt) text += "alt+";
    if (shortcut.super) text += "super+";
    text += shortcut.key;
    return text;
}

// The span covers a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> shortcut_key_names() { return KEY_NAMES; }

// Does not report failure: a store that does not open, a missing value, a value that is not a
// string and a text that does not parse all give the default.
Shortcut load_shortcut(const AppHandle& app) {
    auto store = open_settings_store(app);
    if (!store) return DEFAULT_SHORTCUT;
    auto value = store.value()->get(SHORTCUT_KEY);
    if (!value || !value->is_string()) return DEFAULT_SHORTCUT;
    return parse_shortcut(value->get_ref<const std::string&>()).value_or(DEFAULT_SHORTCUT);
}

namespace {

// Every registration goes through here, so that the refusal noted at start
// is forgotten as soon as some shortcut works again.
Status register_with_service(const AppHandle& app, const Shortcut& shortcut) {
    // A failed registration leaves the flag as it was. The flag belongs to the main thread, so
    // apply_shortcut() and set_shortcut_paused() must be called there.
    Status registered = app->shortcuts.register_shortcut(shortcut);
    if (registered) app->saved_shortcut_refused = false;
    return registered;
}

}  // namespace

Result<std::string> apply_shortcut(const AppHandle& app, std::string_view text) {
    // Both checks come before the service is touched, so a refused text leaves the current
    // registration and the saved setting as they are.
    auto parsed = parse_shortcut(text);
    if (!parsed) return Error{std::string(SHORTCUT_INVALID_MESSAGE)};
    const Shortcut& shortcut = *parsed;
    bool required = false;
    // One of the required modifiers is enough; the others may be missing.
    for (Modifier modifier : REQUIRED_MODIFIERS) required = required || has_modifier(shortcut, modifier);
    if (!required) return Error{std::string(SHORTCUT_MODIFIER_MESSAGE)};

    // The old registration goes first, so the service holds no more than the new shortcut
    // afterwards. If this fails, nothing new is registered or saved.
    if (auto unregistered = app->shortcuts.unregister_all_shortcuts(); !unregistered) return unregistered.error();
    if (auto registered = register_with_service(app, shortcut); !registered) {
        // Whatever the reason, the saved shortcut is put back so that the
        // user keeps a working one; whether that succeeds changes nothing here.
        (void)register_with_service(app, load_shortcut(app));
        return Error{std::string(SHORTCUT_TAKEN_MESSAGE)};
    }

    // Registered before saved: a shortcut that cannot be registered is never saved.
    auto store = open_settings_store(app);
    if (!store) return store.error();
    // The same normalised text is stored and returned, so the caller can show exactly what was
    // saved.
    std::string normalised = format_shortcut(shortcut);
    store_shortcut_text(*store.value(), normalised);
    if (auto saved = store.value()->save(); !saved) return saved.error();
    return normalised;
}

// Pausing does not write to the store, which is why resuming can read the shortcut back from
// there. Resuming also unregisters first, so calling it twice does not register the shortcut
// twice.
Status set_shortcut_paused(const AppHandle& app, bool paused) {
    if (auto unregistered = app->shortcuts.unregister_all_shortcuts(); !unregistered) return unregistered;
    if (paused) return {};
    return register_with_service(app, load_shortcut(app));
}

void on_shortcut(const AppHandle& app, const Shortcut& /*shortcut*/, ShortcutState state) {
    if (state == ShortcutState::released) return;
    // The main thread only starts the capture; it never waits for one.
    AppHandle clone = app;
    auto started = start_detached_thread(
        WORKER_THREAD_STACK_BYTES, [clone = std::move(clone)]() mutable { shortcut_thread_main(std::move(clone)); });
    // A press whose thread cannot be created captures nothing; the next press tries again.
    (void)started;
}

// Takes the handle by value, so the application state stays alive for the whole capture even if
// the other holders let go of it.
void shortcut_thread_main(AppHandle app) {
    grab_selection(app);
    app.reset();
}

}  // namespace lumeran
