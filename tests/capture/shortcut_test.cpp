#include <dirent.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "core/settings_access.h"
#include "capture/shortcut.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

// The flags come in the order in which the normalised text writes them: shift, control, alt,
// super. keys("KeyK", false, true, true) is control+alt+KeyK.
Shortcut keys(std::string key, bool shift = false, bool control = false, bool alt = false, bool super = false) {
    return Shortcut{.shift = shift, .control = control, .alt = alt, .super = super, .key = std::move(key)};
}

// The sizes are in bytes, so any edit to a message has to change the number here as well.
TEST(Messages, AreTheExactBytes) {
    EXPECT_EQ(SHORTCUT_INVALID_MESSAGE.size(), 32u);
    // Named with this platform's key labels, Win, Ctrl and Alt, not ⌘ and ⌥.
    EXPECT_EQ(SHORTCUT_MODIFIER_MESSAGE.size(), 53u);
    EXPECT_EQ(SHORTCUT_TAKEN_MESSAGE.size(), 86u);
    // The symbols are searched for as their UTF-8 bytes, because the message is a plain byte
    // string.
    EXPECT_EQ(SHORTCUT_MODIFIER_MESSAGE.find("\xE2\x8C\x98"), std::string_view::npos);  // U+2318
    EXPECT_EQ(SHORTCUT_MODIFIER_MESSAGE.find("\xE2\x8C\xA5"), std::string_view::npos);  // U+2325
    EXPECT_EQ(format_shortcut(DEFAULT_SHORTCUT), "shift+super+Space");
}

// A text is split at each plus, the tokens are trimmed, and each is compared without regard to
// case. For "cmd + Shift + t", cmd becomes super, t becomes KeyT, and shift is written first:
// "shift+super+KeyT". The key must be the last token and there must be exactly one, but modifiers
// may be missing or repeated.
TEST(ParseShortcut, AcceptsExactlyTheGrammar) {
    struct Case {
        const char* text;
        std::optional<std::string> normalised;  // none: invalid
    };
    // A text without a plus is not trimmed, which is why " KeyT" is invalid while blanks around
    // the tokens of a longer text are accepted. CommandOrControl and its short forms mean super,
    // not control.
    const Case cases[] = {
        // The examples of the text form.
        {"shift+super+KeyT", "shift+super+KeyT"},
        {"cmd + Shift + t", "shift+super+KeyT"},
        {"ctrl+option+1", "control+alt+Digit1"},
        {"CommandOrControl+space", "super+Space"},
        {"alt+super+up", "alt+super+ArrowUp"},
        {"KeyT", "KeyT"},
        {"shift+super", std::nullopt},
        {"super", std::nullopt},
        {"super+KeyA+KeyB", std::nullopt},
        {"KeyA+super", std::nullopt},
        {"shift+super+", std::nullopt},
        {"super+IntlBackslash", std::nullopt},
        {"", std::nullopt},
        // Every modifier word, in any case.
        {"SHIFT+a", "shift+KeyA"},
        {"Control+a", "control+KeyA"},
        {"cTrL+a", "control+KeyA"},
        {"ALT+a", "alt+KeyA"},
        {"Option+a", "alt+KeyA"},
        {"SUPER+a", "super+KeyA"},
        {"Cmd+a", "super+KeyA"},
        {"command+a", "super+KeyA"},
        {"CmdOrCtrl+a", "super+KeyA"},
        {"cmdorcontrol+a", "super+KeyA"},
        {"CommandOrCtrl+a", "super+KeyA"},
        {"COMMANDORCONTROL+a", "super+KeyA"},
        {"meta+a", std::nullopt},
        {"win+a", std::nullopt},
        // Modifiers in any order, repeated, all four; always written in the fixed order.
        {"super+alt+control+shift+F5", "shift+control+alt+super+F5"},
        {"shift+shift+cmd+super+x", "shift+super+KeyX"},
        // The further names.
        {"alt+`", "alt+Backquote"},
        {"alt+\\", "alt+Backslash"},
        {"alt+[", "alt+BracketLeft"},
        {"alt+]", "alt+BracketRight"},
        {"alt+,", "alt+Comma"},
        {"alt+0", "alt+Digit0"},
        {"alt+9", "alt+Digit9"},
        {"alt+=", "alt+Equal"},
        {"alt+z", "alt+KeyZ"},
        {"alt+-", "alt+Minus"},
        {"alt+.", "alt+Period"},
        {"alt+'", "alt+Quote"},
        {"alt+;", "alt+Semicolon"},
        {"alt+/", "alt+Slash"},
        {"alt+down", "alt+ArrowDown"},
        {"alt+Left", "alt+ArrowLeft"},
        {"alt+RIGHT", "alt+ArrowRight"},
        {"alt+esc", "alt+Escape"},
        {"alt+num0", "alt+Numpad0"},
        {"alt+Num9", "alt+Numpad9"},
        {"alt+numadd", "alt+NumpadAdd"},
        {"alt+numplus", "alt+NumpadAdd"},
        {"alt+numpadplus", "alt+NumpadAdd"},
        {"alt+numdecimal", "alt+NumpadDecimal"},
        {"alt+numdivide", "alt+NumpadDivide"},
        {"alt+numenter", "alt+NumpadEnter"},
        {"alt+numequal", "alt+NumpadEqual"},
        {"alt+nummultiply", "alt+NumpadMultiply"},
        {"alt+numsubtract", "alt+NumpadSubtract"},
        {"alt+pausebreak", "alt+Pause"},
        {"alt+volumeup", "alt+AudioVolumeUp"},
        {"alt+volumedown", "alt+AudioVolumeDown"},
        {"alt+volumemute", "alt+AudioVolumeMute"},
        {"alt+mediatrackprev", "alt+MediaTrackPrevious"},
        {"up", "ArrowUp"},
        {"7", "Digit7"},
        // Code values compared without regard to case.
        {"alt+ARROWLEFT", "alt+ArrowLeft"},
        {"alt+numpadsubtract", "alt+NumpadSubtract"},
        {"alt+f24", "alt+F24"},
        {"alt+mediaplaypause", "alt+MediaPlayPause"},
        // Full upper-casing: the dotless i is I, the long s is S.
        {"alt+\u0131", "alt+KeyI"},
        {"\u017Fhift+cmd+\u017F", "shift+super+KeyS"},
        {"alt+KEY\u0131", "alt+KeyI"},
        {"alt+\u00DF", std::nullopt},  // upper-cases to "SS", which is no key
        {"alt+\u0130", std::nullopt},  // dotted capital I upper-cases to itself
        // White space: trimmed around the tokens of a longer text only.
        {" KeyT", std::nullopt},
        {"KeyT ", std::nullopt},
        {"\tshift\u3000+\u00A0super\n+ KeyT\u2003", "shift+super+KeyT"},
        {"shift+super+ \u200B", std::nullopt},  // a zero-width space is not white space
        {"shift+ +KeyT", std::nullopt},
        {"shift+Key T", std::nullopt},
        // A plus is only a separator.
        {"+", std::nullopt},
        {"shift++", std::nullopt},
        {"super+plus", std::nullopt},
        {"+KeyT", std::nullopt},
        // Code values that are not key names here.
        {"IntlBackslash", std::nullopt},
        {"alt+IntlRo", std::nullopt},
        {"alt+IntlYen", std::nullopt},
        {"alt+ContextMenu", std::nullopt},
        {"alt+Help", std::nullopt},
        {"alt+Fn", std::nullopt},
        {"alt+F25", std::nullopt},
        {"alt+F0", std::nullopt},
        {"alt+ShiftLeft", std::nullopt},
        {"alt+ShiftRight", std::nullopt},
        {"alt+ControlLeft", std::nullopt},
        {"alt+ControlRight", std::nullopt},
        {"alt+AltLeft", std::nullopt},
        {"alt+AltRight", std::nullopt},
        {"alt+MetaLeft", std::nullopt},
        {"alt+MetaRight", std::nullopt},
        {"alt+NumpadComma", std::nullopt},
        {"alt+NumpadParenLeft", std::nullopt},
        {"alt+MediaSelect", std::nullopt},
        {"alt+Unidentified", std::nullopt},
        {"alt+Num", std::nullopt},
        {"alt+Key", std::nullopt},
        {"alt+Digit10", std::nullopt},
        {"alt+Keyt\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        // Stops the test at a mismatch and names the text, so that below a parsed value comes with
        // an expected one.
        ASSERT_EQ(parsed.has_value(), c.normalised.has_value()) << "\"" << c.text << "\"";
        if (parsed) {
            // Compared in the normalised form, so that each valid row tests the parser and the
            // formatter together.
            EXPECT_EQ(format_shortcut(*parsed), *c.normalised) << "\"" << c.text << "\"";
        }
    }
}

// What the formatter writes must be readable again, because the settings file holds that text. All
// 117 key names are combined with all 16 sets of modifiers, which makes 1872 texts.
TEST(ParseShortcut, ReadsBackEveryNormalisedTextAsTheSameShortcut) {
    const auto names = shortcut_key_names();
    EXPECT_EQ(names.size(), 47u + 5 + 6 + 4 + 18 + 28 + 9);
    for (std::string_view name : names) {
        for (int mask = 0; mask < 16; ++mask) {
            // One bit for each modifier: 1 shift, 2 control, 4 alt, 8 super. Mask 9 is
            // shift+super, and mask 0 gives the bare key, which the parser accepts too.
            const Shortcut shortcut = keys(std::string(name), mask & 1, mask & 2, mask & 4, mask & 8);
            const std::string text = format_shortcut(shortcut);
            EXPECT_EQ(parse_shortcut(text), shortcut) << text;
            EXPECT_EQ(text.find(' '), std::string::npos);
        }
    }
}

// --- the saved and the registered shortcut ---------------------------------

std::string read_bytes(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds access to the saved value in two places: settings_file() reads the bytes on disk, stored()
// the open store. They can differ, for example after a save that failed.
struct ShortcutApp : testing::TestApp {
    // Worked out anew on each call, so it follows a test that changes shell.data_dir.
    std::filesystem::path settings_path() const { return shell.data_dir / SETTINGS_FILE_NAME; }
    // What a previous run left in settings.json.
    void write_settings(const std::string& bytes) {
        // The folder may not exist yet, and opening a file for writing does not create it.
        std::filesystem::create_directories(shell.data_dir);
        // The stream is a temporary, so the bytes are flushed and the file is closed at the end of
        // this statement, before anything reads it. The tests call this ahead of the first
        // load_shortcut, which opens the store.
        std::ofstream(settings_path(), std::ios::binary) << bytes;
    }
    std::string settings_file() const { return read_bytes(settings_path()); }
    // Empty when the store cannot be opened and also when it has no "shortcut" key, so a test that
    // needs to tell these apart must know the state of the store.
    std::optional<nlohmann::json> stored() {
        auto store = open_settings_store(app);
        if (!store) return std::nullopt;
        return store.value()->get("shortcut");
    }
};

// Loading does not fail: a missing file, a missing key, a value of another type, invalid text and
// broken JSON all lead to the default. It is also more lenient than apply_shortcut, as it takes a
// bare key or shift alone.
TEST(LoadShortcut, TheSavedShortcutOrTheDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no settings.json
        Shortcut expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, DEFAULT_SHORTCUT},
        {"no key", R"({"inviteCode": "x"})", DEFAULT_SHORTCUT},
        {"a number", R"({"shortcut": 5})", DEFAULT_SHORTCUT},
        {"null", R"({"shortcut": null})", DEFAULT_SHORTCUT},
        {"invalid text", R"({"shortcut": "super+IntlBackslash"})", DEFAULT_SHORTCUT},
        {"unreadable file", "{not json", DEFAULT_SHORTCUT},
        {"normalised text", R"({"shortcut": "control+alt+KeyK"})", keys("KeyK", false, true, true)},
        {"text that is not normalised", R"({"shortcut": "cmd+shift+t"})", keys("KeyT", true, false, false, true)},
        // Never written by this system, but used as it stands.
        {"a bare key", R"({"shortcut": "KeyT"})", keys("KeyT")},
        {"shift alone", R"({"shortcut": "shift+F5"})", keys("F5", true)},
    };
    for (const auto& c : cases) {
        ShortcutApp t;
        if (c.file) t.write_settings(*c.file);
        // The result is a Shortcut and not a text, so "cmd+shift+t" in the file needs no rewriting
        // to be used.
        EXPECT_EQ(load_shortcut(t.app), c.expected) << c.name;
        // Nothing is written back.
        if (c.file)
            EXPECT_EQ(t.settings_file(), *c.file) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(t.settings_path())) << c.name;
    }

    // An empty data_dir is how the fake shell says that there is no folder for the settings.
    ShortcutApp no_folder;
    no_folder.shell.data_dir.clear();
    EXPECT_EQ(load_shortcut(no_folder.app), DEFAULT_SHORTCUT);
}

TEST(ApplyShortcut, RegistersBeforeSavingAndKeepsAWorkingShortcutOnEveryFailure) {
    enum class StoreState { fine, no_folder, save_fails };
    struct Case {
        const char* name;
        std::optional<std::string> saved;  // the text in settings.json beforehand
        const char* text;
        std::set<std::string> refused_keys;
        bool refuse_all = false;
        bool unregister_fails = false;
        StoreState store = StoreState::fine;
        // Expected:
        std::optional<std::string> answer;  // the normalised text on success
        std::string error;                  // else the error text ("*" when it is the store's own)
        std::vector<Shortcut> registered;
        Ops ops;
        std::optional<std::string> stored_after;  // the value in the open store
    };
    const Shortcut saved_k = keys("KeyK", false, true, true);
    const Shortcut new_t = keys("KeyT", true, false, false, true);
    const std::string saved_file = R"({"shortcut": "control+alt+KeyK"})";
    const Ops replaced{"unregister_all", "register"};
    const Ops put_back{"unregister_all", "register", "register"};
    const std::string invalid(SHORTCUT_INVALID_MESSAGE), modifier(SHORTCUT_MODIFIER_MESSAGE),
        taken(SHORTCUT_TAKEN_MESSAGE);
    const Case cases[] = {
        // clang-format off
        {"change", saved_file, "cmd + Shift + t", {}, false, false, StoreState::fine, "shift+super+KeyT", "",
         {new_t}, replaced, "shift+super+KeyT"},
        {"first change, nothing saved", std::nullopt, "ctrl+option+1", {}, false, false, StoreState::fine,
         "control+alt+Digit1", "", {keys("Digit1", false, true, true)}, replaced, "control+alt+Digit1"},
        {"the active shortcut again", saved_file, "Control+Alt+k", {}, false, false, StoreState::fine,
         "control+alt+KeyK", "", {saved_k}, replaced, "control+alt+KeyK"},
        {"the default", saved_file, "shift+super+Space", {}, false, false, StoreState::fine, "shift+super+Space", "",
         {DEFAULT_SHORTCUT}, replaced, "shift+super+Space"},
        {"no key", saved_file, "shift+super", {}, false, false, StoreState::fine, std::nullopt, invalid, {saved_k},
         {}, "control+alt+KeyK"},
        {"one modifier word", saved_file, "super", {}, false, false, StoreState::fine, std::nullopt, invalid,
         {saved_k}, {}, "control+alt+KeyK"},
        {"two keys", saved_file, "super+KeyA+KeyB", {}, false, false, StoreState::fine, std::nullopt, invalid,
         {saved_k}, {}, "control+alt+KeyK"},
        {"key first", saved_file, "KeyA+super", {}, false, false, StoreState::fine, std::nullopt, invalid, {saved_k},
         {}, "control+alt+KeyK"},
        {"ends in a plus", saved_file, "shift+super+", {}, false, false, StoreState::fine, std::nullopt, invalid,
         {saved_k}, {}, "control+alt+KeyK"},
        {"empty", saved_file, "", {}, false, false, StoreState::fine, std::nullopt, invalid, {saved_k}, {},
         "control+alt+KeyK"},
        {"not a key name", saved_file, "super+IntlBackslash", {}, false, false, StoreState::fine, std::nullopt,
         invalid, {saved_k}, {}, "control+alt+KeyK"},
        {"no modifier", saved_file, "KeyT", {}, false, false, StoreState::fine, std::nullopt, modifier, {saved_k}, {},
         "control+alt+KeyK"},
        {"shift alone does not count", saved_file, "shift+KeyT", {}, false, false, StoreState::fine, std::nullopt,
         modifier, {saved_k}, {}, "control+alt+KeyK"},
        {"unregistering fails", saved_file, "cmd+shift+t", {}, false, true, StoreState::fine, std::nullopt,
         "unregister failed", {saved_k}, {"unregister_all"}, "control+alt+KeyK"},
        {"refused: the saved one works again", saved_file, "cmd+shift+t", {"KeyT"}, false, false, StoreState::fine,
         std::nullopt, taken, {saved_k}, put_back, "control+alt+KeyK"},
        {"refused with nothing saved: the default again", std::nullopt, "cmd+shift+t", {"KeyT"}, false, false,
         StoreState::fine, std::nullopt, taken, {DEFAULT_SHORTCUT}, put_back, std::nullopt},
        {"refused, and the saved one too", saved_file, "cmd+shift+t", {}, true, false, StoreState::fine,
         std::nullopt, taken, {}, put_back, "control+alt+KeyK"},
        {"store cannot be opened", std::nullopt, "cmd+shift+t", {}, false, false, StoreState::no_folder,
         std::nullopt, "no home folder", {new_t}, replaced, std::nullopt},
        {"save fails", saved_file, "cmd+shift+t", {}, false, false, StoreState::save_fails, std::nullopt, "*",
         {new_t}, replaced, "shift+super+KeyT"},
        // clang-format on
    };
    for (const auto& c : cases) {
        ShortcutApp t;
        if (c.saved) t.write_settings(*c.saved);
        // Start-up registered the saved shortcut (and opened the store).
        ASSERT_TRUE(t.shortcuts.register_shortcut(load_shortcut(t.app))) << c.name;
        if (c.store == StoreState::no_folder) t.shell.data_dir.clear();
        const auto kept = t.home.path() / "kept";
        if (c.store == StoreState::save_fails) {
            // The folder is moved aside and a plain file takes its place, so no save can succeed.
            std::filesystem::rename(t.shell.data_dir, kept);
            std::ofstream(t.shell.data_dir) << "";
        }
        t.shortcuts.ops.clear();
        t.shortcuts.refuse = c.refused_keys;
        t.shortcuts.refuse_all = c.refuse_all;
        t.shortcuts.fail_unregister = c.unregister_fails;

        auto answer = apply_shortcut(t.app, c.text);

        if (c.answer) {
            ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().text;
            EXPECT_EQ(answer.value(), *c.answer) << c.name;
        } else {
            ASSERT_FALSE(answer.ok()) << c.name;
            if (c.error == "*") {
                for (std::string_view message :
                     {SHORTCUT_INVALID_MESSAGE, SHORTCUT_MODIFIER_MESSAGE, SHORTCUT_TAKEN_MESSAGE})
                    EXPECT_NE(answer.error().text, message) << c.name;
                EXPECT_FALSE(answer.error().text.empty()) << c.name;
            } else {
                EXPECT_EQ(answer.error().text, c.error) << c.name;
            }
        }
        EXPECT_EQ(t.shortcuts.registered, c.registered) << c.name;
        EXPECT_EQ(t.shortcuts.ops, c.ops) << c.name;
        if (c.store == StoreState::no_folder) continue;
        auto stored = t.stored();
        if (c.stored_after)
            EXPECT_EQ(stored, nlohmann::json(*c.stored_after)) << c.name;
        else
            EXPECT_FALSE(stored.has_value()) << c.name;
        // The file changes only with a successful answer, and then holds the normalised text.
        if (c.store == StoreState::save_fails) {
            EXPECT_EQ(read_bytes(kept / SETTINGS_FILE_NAME), *c.saved) << c.name;
        } else if (c.answer) {
            EXPECT_EQ(t.settings_file(), "{\n  \"shortcut\": \"" + *c.answer + "\"\n}") << c.name;
        } else if (c.saved) {
            EXPECT_EQ(t.settings_file(), *c.saved) << c.name;
        } else if (c.store == StoreState::fine) {
            EXPECT_FALSE(std::filesystem::exists(t.settings_path())) << c.name;
        }
    }
}

// The file is read right after the call, so a save put off to a later moment would be missed here.
TEST(ApplyShortcut, SavesAtOnceAndGetShortcutThenAnswersTheSameText) {
    ShortcutApp t;
    ASSERT_TRUE(apply_shortcut(t.app, "cmd + Shift + t").ok());
    // No timer has run: the save was immediate.
    EXPECT_EQ(t.settings_file(), "{\n  \"shortcut\": \"shift+super+KeyT\"\n}");
    EXPECT_EQ(format_shortcut(load_shortcut(t.app)), "shift+super+KeyT");
}

// Pausing unregisters everything; resuming does the same and then registers the saved shortcut or
// the default. If unregistering fails, the call stops there, so the shortcut stays active. If
// registering fails on resume, none is active, and the error is the registry's own text, not the
// message that apply_shortcut gives.
TEST(SetShortcutPaused, UnregistersAndResumesWithTheSavedShortcut) {
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        bool paused;
        bool refuse_all = false;
        bool unregister_fails = false;
        // Expected:
        std::string error;  // empty: success
        std::vector<Shortcut> registered;
        Ops ops;
    };
    const Shortcut saved_j = keys("KeyJ", false, true);
    const std::string saved_file = R"({"shortcut": "control+KeyJ"})";
    const Case cases[] = {
        {"pause", saved_file, true, false, false, "", {}, {"unregister_all"}},
        {"resume", saved_file, false, false, false, "", {saved_j}, {"unregister_all", "register"}},
        // clang-format off
        {"resume with nothing saved", std::nullopt, false, false, false, "", {DEFAULT_SHORTCUT},
         {"unregister_all", "register"}},
        {"resume with a number saved", R"({"shortcut": 3})", false, false, false, "", {DEFAULT_SHORTCUT},
         {"unregister_all", "register"}},
        {"unregistering fails on pause", saved_file, true, false, true, "unregister failed", {saved_j},
         {"unregister_all"}},
        {"unregistering fails on resume", saved_file, false, false, true, "unregister failed", {saved_j},
         {"unregister_all"}},
        {"registering fails on resume", saved_file, false, true, false, "combination is held by another client", {},
         // clang-format on
         {"unregister_all", "register"}},
    };
    for (const auto& c : cases) {
        ShortcutApp t;
        if (c.saved) t.write_settings(*c.saved);
        // Puts the registry in its start-up state, so that a pause has something to remove. As
        // above, the log is cleared and the failures are switched on afterwards.
        ASSERT_TRUE(t.shortcuts.register_shortcut(load_shortcut(t.app))) << c.name;
        t.shortcuts.ops.clear();
        t.shortcuts.refuse_all = c.refuse_all;
        t.shortcuts.fail_unregister = c.unregister_fails;

        Status status = set_shortcut_paused(t.app, c.paused);

        // In the failure branch an unexpected success is turned into an empty text, so it is
        // reported as a mismatch without asking an ok status for its error.
        if (c.error.empty())
            EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().text;
        else
            EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
        EXPECT_EQ(t.shortcuts.registered, c.registered) << c.name;
        EXPECT_EQ(t.shortcuts.ops, c.ops) << c.name;
    }
}

// Pausing is no lasting state that holds back a change: apply_shortcut registers while paused as
// it does otherwise. Each resume unregisters first, so the second one replaces the entry and does
// not add another.
TEST(SetShortcutPaused, AChangeWhilePausedIsActiveAtOnceAndResumingTwiceKeepsOne) {
    ShortcutApp t;
    ASSERT_TRUE(set_shortcut_paused(t.app, true));
    EXPECT_TRUE(t.shortcuts.registered.empty());
    ASSERT_TRUE(apply_shortcut(t.app, "alt+super+up").ok());
    EXPECT_EQ(t.shortcuts.registered, (std::vector<Shortcut>{keys("ArrowUp", false, false, true, true)}));
    ASSERT_TRUE(set_shortcut_paused(t.app, false));
    ASSERT_TRUE(set_shortcut_paused(t.app, false));
    EXPECT_EQ(t.shortcuts.registered, (std::vector<Shortcut>{keys("ArrowUp", false, false, true, true)}));
}

// --- the handler -------------------------------------------------------------

std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// Holds every capture at its first step until opened, and records on which
// threads they ran and with what stack.
struct CaptureGate {
    // Guards all the fields below. The test may read the two vectors without it once both expected
    // captures have arrived, since they then wait and add nothing more.
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true once set, so a capture that arrives after the release passes straight through.
    bool open = false;
    int arrived = 0;
    std::vector<std::size_t> stack_sizes;
    std::vector<std::thread::id> threads;

    // Runs on the capture's own thread, which is why it can ask for that thread's stack size and
    // id. A stack that cannot be read is recorded as 0 and fails the size check in the test.
    void arrive() {
        std::unique_lock lock(mutex);
        pthread_attr_t attr;
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        stack_sizes.push_back(stack);
        threads.push_back(std::this_thread::get_id());
        ++arrived;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the second capture record itself while the first
        // is held here.
        cv.wait(lock, [&] { return open; });
    }
    bool wait_for_arrivals(int count) {
        std::unique_lock lock(mutex);
        // Answers false if the captures have not arrived after 30 seconds, so a thread that never
        // started fails the test and does not hang it.
        return cv.wait_for(lock, 30s, [&] { return arrived >= count; });
    }
    void release_all() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// Polls until the condition holds, for up to 30 seconds of real time, and sleeps 1 ms after each
// failed try. The condition may do work of its own, such as draining the main-thread queue. It
// gets one last try after the deadline.
template <class Condition>
bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
        if (condition()) return true;
    return condition();
}

// Runs its action when it goes out of scope, however the test leaves it.
class AtExit {
public:
    explicit AtExit(std::function<void()> action) : action_(std::move(action)) {}
    ~AtExit() { action_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    std::function<void()> action_;
};

TEST(OnShortcut, EachPressStartsOneDetachedCaptureThreadAndAReleaseNone) {
    ShortcutApp t;
    t.accessibility.trusted = false;  // each capture ends with one line and a pop-up request
    CaptureGate gate;
    t.accessibility.on_trust_check = [&] { gate.arrive(); };
    const long uses_before = t.app.use_count();
    // A failed assertion returns at once: the captures it leaves in the gate
    // are let go and waited for, so that none outlives the fakes it uses.
    AtExit let_go([&] {
        gate.release_all();
        EXPECT_TRUE(eventually([&] {
            t.shell.drain();
            return t.app.use_count() == uses_before;
        })) << "a capture thread never ended";
    });

    // A thread is there once its creation returns, so a release that started
    // one would show at once. (Threads of earlier tests may still be ending,
    // which can only lower the count.)
    std::size_t threads = thread_count();
    on_shortcut(t.app, DEFAULT_SHORTCUT, ShortcutState::released);
    EXPECT_LE(thread_count(), threads);
    on_shortcut(t.app, DEFAULT_SHORTCUT, ShortcutState::pressed);
    on_shortcut(t.app, keys("KeyQ", false, true), ShortcutState::pressed);  // the shortcut is not looked at

    // Both captures are under way at once: nothing serialises them, and the
    // main thread did not wait for either.
    ASSERT_TRUE(gate.wait_for_arrivals(2)) << "two presses did not start two captures";
    EXPECT_NE(gate.threads[0], gate.threads[1]);
    EXPECT_NE(gate.threads[0], std::this_thread::get_id());
    EXPECT_NE(gate.threads[1], std::this_thread::get_id());
    // At least 2 MiB: the C library may hand a thread a larger stack left by an earlier one.
    for (std::size_t stack : gate.stack_sizes) EXPECT_GE(stack, 2u << 20);
    EXPECT_EQ(t.app.use_count(), uses_before + 2);  // each thread holds its own clone
    threads = thread_count();
    on_shortcut(t.app, DEFAULT_SHORTCUT, ShortcutState::released);
    EXPECT_LE(thread_count(), threads);
    gate.release_all();

    // Two pop-up requests reach the main thread, one per press.
    ASSERT_TRUE(eventually([&] {
        t.shell.drain();
        return t.shell.events.size() == 2;
    }));
    // Each thread drops its clone when its capture ends.
    ASSERT_TRUE(eventually([&] {
        t.shell.drain();  // queued pop-up work holds clones too
        return t.app.use_count() == uses_before;
    }));
    EXPECT_EQ(t.accessibility.prompts.size(), 2u);
}

}  // namespace
}  // namespace lumeran
