// The copy and paste keys against a real X server: keymaps without the usual
// Control key, a shortcut still held while the key goes out, and real
// terminals (xterm, xfce4-terminal) with a program running in them that must
// not be interrupted and must read exactly the pasted text.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_shell.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/platform_test.h"
#include "platform/x11/x11_fixture.h"

#ifdef LUMERAN_HAVE_CAPTURE
#include "capture/paste_back.h"
#include "capture/pasteboard.h"
#endif

extern char** environ;

namespace lumeran::x11 {
namespace {

using testing::eventually;
using testing::run;
using testing::TestWindow;
using testing::xclip_read;
using testing::xclip_write;
using testing::xdotool;

class PasteKeysTest : public testing::PlatformTest {
protected:
    void tap(std::uint16_t key) {
        platform->keyboard().post_command_key_event(key, true);
        platform->keyboard().post_command_key_event(key, false);
    }
};

// The whole keymap is saved and put back, so that a test's layout never
// reaches the next one.
class KeymapGuard {
public:
    KeymapGuard() : file_(std::filesystem::temp_directory_path() / ("keymap-" + std::to_string(getpid()) + ".xkb")) {
        saved_ = run({"xkbcomp", "-w", "0", "-xkb", std::getenv("DISPLAY"), file_.string()}).status == 0;
    }
    ~KeymapGuard() {
        if (saved_) (void)run({"xkbcomp", "-w", "0", file_.string(), std::getenv("DISPLAY")});
        std::filesystem::remove(file_);
    }
    bool saved() const { return saved_; }
    // Loads the saved keymap without its lines that hold the text.
    bool load_without(const std::string& text) {
        std::ifstream in(file_);
        const auto edited = file_.string() + ".edited";
        std::ofstream out(edited);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) == std::string::npos) out << line << "\n";
        out.close();
        const bool loaded = run({"xkbcomp", "-w", "0", edited, std::getenv("DISPLAY")}).status == 0;
        std::filesystem::remove(edited);
        return loaded;
    }

private:
    std::filesystem::path file_;
    bool saved_ = false;
};

// Every key event the window has seen up to a marker key sent after ours:
// events arrive in order, so what ours did is then all there.
std::string keys_up_to_marker(TestWindow& window) {
    EXPECT_TRUE(xdotool({"key", "F5"}));
    std::string keys;
    EXPECT_TRUE(eventually([&] {
        keys += window.keys();
        return keys.find(" F5:") != std::string::npos;
    }));
    return keys;
}

struct LayoutCase {
    std::string name;
    std::vector<std::string> xkb_options;
    bool without_any_control_key;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class ControlLayoutTest : public PasteKeysTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ControlLayoutTest, KeysGoOutWithAnyControlKeyAndNotAtAllWithNone) {
    const auto& c = GetParam();
    KeymapGuard keymap;
    ASSERT_TRUE(keymap.saved());
    std::vector<std::string> setxkbmap{"setxkbmap"};
    for (const auto& option : c.xkb_options) setxkbmap.insert(setxkbmap.end(), {"-option", option});
    ASSERT_EQ(run(setxkbmap).status, 0);

    TestWindow window({.text = "alpha beta"});
    ASSERT_TRUE(window.ready());
    window.select(6, 10);
    (void)window.keys();
    Pasteboard& pasteboard = platform->pasteboard();

    const auto before_copy = pasteboard.change_count();
    tap(KEY_C);
    if (c.without_any_control_key) {
        // Given up: neither a copy nor a bare "c" typed over the selection.
        const std::string keys = keys_up_to_marker(window);
        EXPECT_EQ(keys.find(" c:"), std::string::npos) << keys;
        EXPECT_EQ(pasteboard.change_count(), before_copy);
        EXPECT_EQ(window.text(), "alpha beta");
    } else {
        ASSERT_TRUE(eventually([&] { return pasteboard.change_count() != before_copy; }));
        EXPECT_EQ(pasteboard.read_text(SIZE_MAX), "beta");
        EXPECT_NE(keys_up_to_marker(window).find(" c:4"), std::string::npos);  // Control (GDK's bit 4) alone
    }

    pasteboard.write_text("gamma", true);
    tap(KEY_V);
    if (c.without_any_control_key) {
        const std::string keys = keys_up_to_marker(window);
        EXPECT_EQ(keys.find(" v:"), std::string::npos) << keys;
        EXPECT_EQ(window.text(), "alpha beta");
    } else {
        EXPECT_TRUE(eventually([&] { return window.text() == "alpha gamma"; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ControlLayoutTest,
                         // Left Control as Meta: no key carries Control_L, the right one still sets Control.
                         ::testing::Values(LayoutCase{"right_control_still_there", {"ctrl:lctrl_meta"}, false},
                                           // And right Control as Alt: no key sets Control at all.
                                           LayoutCase{
                                               "no_control_key_at_all", {"ctrl:lctrl_meta", "ctrl:rctrl_ralt"}, true}),
                         [](const auto& info) { return info.param.name; });

// The key events of a marker-ended record, one "name:state" each.
std::vector<std::string> key_events(const std::string& keys) {
    std::vector<std::string> out;
    std::istringstream in(keys);
    for (std::string event; in >> event;)
        if (event.rfind("F5:", 0) != 0) out.push_back(event);
    return out;
}

// Terminals that paste PRIMARY take Shift+Insert, and some of them read any
// further modifier as another binding of their own. A window of such a class
// that only records what reaches it shows what they would be sent.
TEST_F(PasteKeysTest, ATerminalThatPastesThePrimarySelectionGetsShiftInsertAlone) {
    for (const std::string klass : {"URxvt", "Eterm"}) {
        TestWindow window({.text = "", .wm_class = klass});
        ASSERT_TRUE(window.ready()) << klass;
        ASSERT_TRUE(eventually([&] { return platform->workspace().frontmost_bundle_id() == klass; })) << klass;
        window.select(0, 0);
        (void)window.keys();

        platform->pasteboard().write_text("붙여넣을 글", true);
        tap(KEY_V);
        // Shift (GDK's bit 0) and nothing else held with the Insert key.
        EXPECT_EQ(key_events(keys_up_to_marker(window)), (std::vector<std::string>{"Shift_L:0", "Insert:1"})) << klass;
        EXPECT_TRUE(eventually([&] { return window.text() == "붙여넣을 글"; }, std::chrono::seconds(5)))
            << klass << ": " << window.text();
    }
}

TEST_F(PasteKeysTest, TheCopyKeyReachesTheFrontWindowWhileTheShortcutIsStillHeld) {
    lumeran::testing::FakeShell shell;
    auto service = make_shortcut_service(shell);
    int presses = 0;
    service->set_handler([&](const Shortcut&, ShortcutState state) { presses += state == ShortcutState::pressed; });
    ASSERT_TRUE(service->register_shortcut({.shift = true, .super = true, .key = "Space"}).ok());
    // A repeat of the held key would start the grab again.
    DisplayPtr control = std::move(open_display()).value();
    XAutoRepeatOff(control.get());
    XSync(control.get(), False);

    TestWindow window({.text = "alpha beta"});
    ASSERT_TRUE(window.ready());
    window.select(6, 10);
    // The press starts the passive grab, which lasts as long as the key is down.
    ASSERT_TRUE(xdotool({"keydown", "shift+super+space"}));
    ASSERT_TRUE(eventually([&] {
        shell.drain();
        return presses == 1;
    }));
    const auto before = platform->pasteboard().change_count();
    tap(KEY_C);
    const bool copied =
        eventually([&] { return platform->pasteboard().change_count() != before; }, std::chrono::seconds(5));
    ASSERT_TRUE(xdotool({"keyup", "space", "super", "shift"}));
    XAutoRepeatOn(control.get());
    XSync(control.get(), False);
    EXPECT_TRUE(copied) << "the copy key went to the shortcut's own grab";
    EXPECT_EQ(platform->pasteboard().read_text(SIZE_MAX), "beta");
    (void)service->unregister_all_shortcuts();
}

#ifdef LUMERAN_HAVE_CAPTURE

// A program for the terminal: prints one line to select, notes every SIGINT
// in a file and copies everything it reads, byte for byte, to another.
constexpr const char* TERMINAL_PROGRAM = R"(
import os, signal, sys, tty
folder = sys.argv[1]
def interrupted(*_):
    with open(os.path.join(folder, "sigint"), "a") as f:
        f.write("INT\n")
signal.signal(signal.SIGINT, interrupted)
tty.setcbreak(0)  # bytes as they come; Control+C still interrupts
sys.stdout.write("select this line\n")
sys.stdout.flush()
open(os.path.join(folder, "ready"), "w").close()
with open(os.path.join(folder, "typed"), "ab", buffering=0) as typed:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        typed.write(data)
)";

constexpr const char* SELECTED_LINE = "select this line";

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string trimmed(std::optional<std::string> text) {
    std::string out = text.value_or("");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct TerminalCase {
    std::string name;
    std::vector<std::string> command;  // the program's own arguments follow
    std::string bundle_id;
    // Where the first line is, in the window.
    int click_x, click_y;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalFixture : public PasteKeysTest {
protected:
    void TearDown() override {
        if (terminal_ > 0) {
            kill(terminal_, SIGTERM);
            int status = 0;
            waitpid(terminal_, &status, 0);
        }
        std::filesystem::remove_all(folder_);
        PasteKeysTest::TearDown();
    }

    // Starts the terminal with the program and waits until the program has
    // printed its line and the terminal is the front application.
    bool start(const TerminalCase& c) {
        folder_ = std::filesystem::temp_directory_path() / ("terminal-" + std::to_string(getpid()) + "-" + c.name);
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "program.py") << TERMINAL_PROGRAM;
        std::vector<std::string> args = c.command;
        for (const auto& extra : {std::string("python3"), (folder_ / "program.py").string(), folder_.string()})
            args.push_back(extra);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&terminal_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        return eventually([&] {
            return std::filesystem::exists(folder_ / "ready") &&
                   platform->workspace().frontmost_bundle_id() == c.bundle_id;
        });
    }

    std::filesystem::path folder_;
    pid_t terminal_ = -1;
};

class TerminalTest : public TerminalFixture, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalTest, CopyAndPasteNeitherInterruptNorTypeAndPutBothSelectionsBack) {
    const auto& c = GetParam();
    ASSERT_TRUE(start(c)) << c.command[0] << " did not start (is it installed?)";
    Platform p = platform->platform();

    // Nothing is selected in the terminal yet, and PRIMARY holds another
    // application's text: that is nothing to copy. (A VTE terminal copies
    // an empty text then, which the capture takes for no selection.)
    auto other = std::move(X11Pasteboard::create()).value();
    other->write_text("selected elsewhere", false);
    ASSERT_TRUE(other->lend_clipboard_to_primary());
    // Our own write comes after the other's in the change count.
    p.pasteboard.write_text("before", false);
    const auto unselected = p.pasteboard.change_count();
    post_command_key(p, KEY_C);
    if (eventually([&] { return p.pasteboard.change_count() != unselected; }, std::chrono::seconds(1)))
        EXPECT_EQ(p.pasteboard.read_text(SIZE_MAX), "");

    auto active = run({"xdotool", "getactivewindow"});
    ASSERT_EQ(active.status, 0);
    const std::string window = trimmed(active.out);
    // A triple click selects the line, which puts it on PRIMARY.
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(c.click_x), std::to_string(c.click_y), "click",
                         "--repeat", "3", "--delay", "100", "1"}));
    ASSERT_TRUE(eventually([] {
        return trimmed(testing::run({"xclip", "-o", "-selection", "primary"}).out) == SELECTED_LINE;
    }));
    ASSERT_TRUE(xclip_write("UTF8_STRING", "kept"));

    // The copy, as the capture makes it.
    PasteboardSnapshot saved = snapshot_pasteboard(p);
    const auto c0 = p.pasteboard.change_count();
    post_command_key(p, KEY_C);
    const bool copied = eventually([&] { return p.pasteboard.change_count() != c0; }, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "sigint")) << "the copy interrupted the program";
    ASSERT_TRUE(copied);
    EXPECT_EQ(trimmed(p.pasteboard.read_text(SIZE_MAX)), SELECTED_LINE);
    restore_pasteboard(p, saved);
    EXPECT_EQ(xclip_read("UTF8_STRING"), "kept");

    // The paste-back, as the replace thread makes it.
    const std::string rewrite = "rewritten line";
    saved = snapshot_pasteboard(p);
    const auto expected = write_pasteboard_text(p, rewrite, true);
    post_command_key(p, KEY_V);
    EXPECT_TRUE(eventually([&] { return file_text(folder_ / "typed") == rewrite; }, std::chrono::seconds(5)))
        << "the program read \"" << file_text(folder_ / "typed") << "\"";
    ASSERT_EQ(p.pasteboard.change_count(), expected);
    restore_pasteboard(p, saved);

    EXPECT_EQ(xclip_read("UTF8_STRING"), "kept");
    EXPECT_EQ(trimmed(run({"xclip", "-o", "-selection", "primary"}).out), SELECTED_LINE);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "sigint")) << "the program was interrupted";
    EXPECT_EQ(file_text(folder_ / "typed"), rewrite);
}

const TerminalCase TERMINALS[] = {
    {"xterm", {"xterm", "-geometry", "60x5+0+0", "-e"}, "XTerm", 12, 6},
    {"xfce4_terminal",
     {"xfce4-terminal", "--disable-server", "--hide-menubar", "--hide-toolbar", "--hide-scrollbar", "--geometry",
      "60x5+0+0", "-x"},
     "Xfce4-terminal",
     12,
     8},
};

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalTest, ::testing::ValuesIn(TERMINALS),
                         [](const auto& info) { return info.param.name; });

class ShiftlessTerminalTest : public TerminalTest {};

TEST_P(ShiftlessTerminalTest, WithoutAKeyThatGivesShiftThePasteSendsNothing) {
    const auto& c = GetParam();
    KeymapGuard keymap;
    ASSERT_TRUE(keymap.saved());
    ASSERT_TRUE(keymap.load_without("modifier_map Shift"));
    ASSERT_TRUE(start(c)) << c.command[0] << " did not start (is it installed?)";
    Platform p = platform->platform();
    (void)write_pasteboard_text(p, "pasted", true);
    post_command_key(p, KEY_V);
    // Keys arrive in order: once a key typed after ours is read, ours would have been too.
    ASSERT_TRUE(xdotool({"type", "z"}));
    ASSERT_TRUE(eventually([&] { return file_text(folder_ / "typed").find('z') != std::string::npos; }));
    EXPECT_EQ(file_text(folder_ / "typed"), "z");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "sigint"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, ShiftlessTerminalTest, ::testing::ValuesIn(TERMINALS),
                         [](const auto& info) { return info.param.name; });

// A paste of several lines, which some terminals (xfce4-terminal) first show
// in a question of their own, pasting the clipboard as it is when the user
// answers.
struct LinesCase {
    std::string name;
    TerminalCase terminal;
    bool asks;
    // Copied by another application while the question is up.
    std::optional<std::string> copied_meanwhile;
};

void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

class LinesTest : public TerminalFixture, public ::testing::WithParamInterface<LinesCase> {};

std::string front_window_name() { return trimmed(run({"xdotool", "getactivewindow", "getwindowname"}).out); }

constexpr const char* UNSAFE_PASTE_QUESTION = "Warning: Potentially Unsafe Paste";

TEST_P(LinesTest, TheRewriteIsPastedWhenTheQuestionIsAnsweredAndTheClipboardComesBackAfter) {
    const auto& c = GetParam();
    ASSERT_TRUE(start(c.terminal)) << c.terminal.command[0] << " did not start (is it installed?)";
    Platform p = platform->platform();
    ASSERT_TRUE(xclip_write("UTF8_STRING", "kept"));

    // The paste-back's steps from the save on, on a thread of their own as
    // the replace thread runs them.
    const std::string rewrite = "first line\nsecond line";
    std::atomic<bool> restoring{false};
    std::jthread paste_back([&] {
        PasteboardSnapshot saved = snapshot_pasteboard(p);
        const auto expected = write_pasteboard_text(p, rewrite, true);
        post_command_key(p, KEY_V);
        p.clock.sleep_for(RESTORE_DELAY_MS);
        restoring = true;
        if (p.pasteboard.change_count() == expected) restore_pasteboard(p, saved);
    });

    std::string pasted = rewrite;
    if (c.asks) {
        EXPECT_TRUE(eventually([] { return front_window_name() == UNSAFE_PASTE_QUESTION; }, std::chrono::seconds(5)))
            << "in front: " << front_window_name();
        ASSERT_TRUE(eventually([&] { return restoring.load(); }, std::chrono::seconds(5)));
        // The restore has begun, and the terminal still asks.
        EXPECT_EQ(xclip_read("UTF8_STRING"), rewrite);
        EXPECT_EQ(file_text(folder_ / "typed"), "");
        if (c.copied_meanwhile) {
            ASSERT_TRUE(xclip_write("UTF8_STRING", *c.copied_meanwhile));
            pasted = *c.copied_meanwhile;
        }
        ASSERT_TRUE(xdotool({"key", "Return"}));
    }
    EXPECT_TRUE(eventually([&] { return file_text(folder_ / "typed") == pasted; }, std::chrono::seconds(5)))
        << "the program read \"" << file_text(folder_ / "typed") << "\"";
    paste_back.join();

    // A newer copy wins over the saved contents.
    EXPECT_EQ(xclip_read("UTF8_STRING"), c.copied_meanwhile.value_or("kept"));
    EXPECT_EQ(file_text(folder_ / "typed"), pasted);
    EXPECT_NE(front_window_name(), UNSAFE_PASTE_QUESTION);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "sigint"));
}

const LinesCase LINES_CASES[] = {
    {"xterm_pastes_at_once", TERMINALS[0], false, std::nullopt},
    {"xfce4_terminal_asks_first", TERMINALS[1], true, std::nullopt},
    {"xfce4_terminal_asks_and_another_copy_comes_meanwhile", TERMINALS[1], true, "newer"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, LinesTest, ::testing::ValuesIn(LINES_CASES),
                         [](const auto& info) { return info.param.name; });

// Held past the key's repeat delay over a terminal whose selection is
// PRIMARY: the copy sends no key, and the shortcut's grab stays until the key
// is let go. Ended early, the held key's next repeat would start the grab
// again as a second press, and take the focus from the pop-up that the
// capture opens, which then hides.
TEST_F(TerminalFixture, AShortcutHeldOverAPrimarySelectionTerminalIsOnePress) {
    lumeran::testing::FakeShell shell;
    auto service = make_shortcut_service(shell);
    int presses = 0;
    service->set_handler([&](const Shortcut&, ShortcutState state) { presses += state == ShortcutState::pressed; });
    ASSERT_TRUE(service->register_shortcut({.shift = true, .super = true, .key = "Space"}).ok());
    const TerminalCase& xterm = TERMINALS[0];
    ASSERT_TRUE(start(xterm)) << "xterm did not start (is it installed?)";
    const std::string window = trimmed(run({"xdotool", "getactivewindow"}).out);
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(xterm.click_x), std::to_string(xterm.click_y),
                         "click", "--repeat", "2", "1"}));
    Platform p = platform->platform();
    ASSERT_TRUE(xdotool({"keydown", "shift+super+space"}));
    ASSERT_TRUE(eventually([&] {
        shell.drain();
        return presses == 1;
    }));
    const auto before = p.pasteboard.change_count();
    post_command_key(p, KEY_C);
    const bool copied = eventually([&] { return p.pasteboard.change_count() != before; }, std::chrono::seconds(5));
    // The key repeats after a delay of less than a second.
    const bool pressed_again = eventually(
        [&] {
            shell.drain();
            return presses > 1;
        },
        std::chrono::seconds(2));
    ASSERT_TRUE(xdotool({"keyup", "space", "super", "shift"}));
    EXPECT_TRUE(copied);
    EXPECT_EQ(p.pasteboard.read_text(SIZE_MAX), "select");
    EXPECT_FALSE(pressed_again) << "the held key came back as another press";
    (void)service->unregister_all_shortcuts();
}

// A window of another application that names the pasted-into window as its
// parent is no question of that application's: the clipboard comes back
// after the paste as usual, instead of staying for as long as a terminal's
// question may.
TEST_F(PasteKeysTest, AnotherClientsWindowOverThePastedIntoOneDoesNotHoldTheClipboard) {
    TestWindow window({.text = "alpha beta"});
    ASSERT_TRUE(window.ready());
    window.select(0, 5);
    const auto pasted_into = platform->workspace().front_window();
    ASSERT_TRUE(pasted_into);
    Platform p = platform->platform();
    ASSERT_TRUE(xclip_write("UTF8_STRING", "kept"));

    std::atomic<bool> restored{false};
    std::jthread paste_back([&] {
        PasteboardSnapshot saved = snapshot_pasteboard(p);
        const auto expected = write_pasteboard_text(p, "pasted", true);
        post_command_key(p, KEY_V);
        p.clock.sleep_for(RESTORE_DELAY_MS);
        if (p.pasteboard.change_count() == expected) restore_pasteboard(p, saved);
        restored = true;
    });
    ASSERT_TRUE(eventually([&] { return window.text() == "pasted beta"; }, std::chrono::seconds(5))) << window.text();

    // This test process is a client of its own: its window comes up over the
    // pasted-into one, transient for it, before the restore.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window dialog = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 100, 0, 0, 0);
    XSetTransientForHint(other, dialog, static_cast<Window>(*pasted_into));
    XMapWindow(other, dialog);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = dialog;
    request.xclient.message_type = XInternAtom(other, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = 1;
    XSendEvent(other, DefaultRootWindow(other), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(other, False);
    const bool dialog_in_front =
        eventually([&] { return platform->workspace().front_window() == static_cast<std::uint64_t>(dialog); },
                   std::chrono::seconds(5));

    const bool back =
        eventually([&] { return restored && xclip_read("UTF8_STRING") == "kept"; }, std::chrono::seconds(10));
    // Gone, so that a restore still waiting for it ends.
    XDestroyWindow(other, dialog);
    XCloseDisplay(other);
    paste_back.join();
    EXPECT_TRUE(dialog_in_front) << "the other window never came to the front";
    EXPECT_TRUE(back) << "the clipboard stayed with the pasted text while another client's window was up";
}

#endif  // LUMERAN_HAVE_CAPTURE

}  // namespace
}  // namespace lumeran::x11
