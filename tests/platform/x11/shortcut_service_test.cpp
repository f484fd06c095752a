// The global-shortcut service against a real X server: xdotool presses reach
// the handler on the main thread, and combinations other clients hold are
// refused and left alone.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_shell.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_fixture.h"

namespace lumeran::x11 {
namespace {

using testing::eventually;
using testing::xdotool;

struct Seen {
    Shortcut shortcut;
    ShortcutState state;
    bool on_main_thread;
};

// A service whose handler records what reached the fake shell's main thread.
struct ServiceUnderTest {
    lumeran::testing::FakeShell shell;
    std::unique_ptr<ShortcutService> service = make_shortcut_service(shell);
    std::vector<Seen> seen;

    ServiceUnderTest() {
        service->set_handler([this](const Shortcut& s, ShortcutState state) {
            seen.push_back({s, state, shell.on_main_thread()});
        });
    }
    // Runs what the watcher queued for the main thread until `count` events arrived.
    bool wait_for(std::size_t count) {
        return eventually([&] {
            shell.drain();
            return seen.size() >= count;
        });
    }
};

// Another client of the display, holding grabs of its own.
struct OtherClient {
    DisplayPtr display = std::move(open_display()).value();
    Window root = DefaultRootWindow(display.get());

    // Whether this client can grab the combination (the grab is kept).
    bool grab(const std::string& code, unsigned int modifiers) {
        Display* d = display.get();
        ErrorTrap trap(d);
        XGrabKey(d, *keycode_for_w3c_code(d, code), modifiers, root, False, GrabModeAsync, GrabModeAsync);
        return trap.finish() == Success;
    }
};

struct PressCase {
    std::string name;
    Shortcut shortcut;
    // xdotool's key names, or raw key codes separated by blanks.
    std::string xdotool_keys;
};

class ShortcutPressTest : public ::testing::TestWithParam<PressCase> {};

TEST_P(ShortcutPressTest, PressAndReleaseReachTheHandlerOnTheMainThread) {
    const auto& c = GetParam();
    ServiceUnderTest t;
    ASSERT_TRUE(t.service->register_shortcut(c.shortcut).ok());
    if (std::isdigit(static_cast<unsigned char>(c.xdotool_keys[0]))) {
        std::vector<unsigned int> codes;
        for (std::size_t at = 0; at < c.xdotool_keys.size();) {
            std::size_t used = 0;
            codes.push_back(static_cast<unsigned int>(std::stoul(c.xdotool_keys.substr(at), &used)));
            at += used + 1;
        }
        ASSERT_TRUE(testing::press_keycodes(codes));
    } else {
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", c.xdotool_keys}));
    }
    ASSERT_TRUE(t.wait_for(2));
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[0].shortcut, c.shortcut);
    EXPECT_EQ(t.seen[0].state, ShortcutState::pressed);
    EXPECT_EQ(t.seen[1].shortcut, c.shortcut);
    EXPECT_EQ(t.seen[1].state, ShortcutState::released);
    EXPECT_TRUE(t.seen[0].on_main_thread);
    EXPECT_TRUE(t.seen[1].on_main_thread);
    EXPECT_TRUE(t.service->unregister_all_shortcuts().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutPressTest,
    ::testing::Values(
        PressCase{"default_shift_super_space", {.shift = true, .super = true, .key = "Space"}, "shift+super+space"},
        PressCase{"control_alt_letter", {.control = true, .alt = true, .key = "KeyJ"}, "ctrl+alt+j"},
        // Key code 191 is where a keyboard sends F13 (evdev 183 + 8); the
        // usual layout gives it no F13 symbol, so a keysym table would miss it.
        PressCase{"super_f13_by_position", {.super = true, .key = "F13"}, "133 191"},
        PressCase{"alt_keypad_digit", {.alt = true, .key = "Numpad7"}, "alt+KP_7"}),
    [](const auto& info) { return info.param.name; });

TEST(ShortcutServiceTest, FiresWithCapsLockOrNumLockOnAndOnceForAHeldKey) {
    ServiceUnderTest t;
    const Shortcut shortcut{.control = true, .alt = true, .key = "KeyK"};
    ASSERT_TRUE(t.service->register_shortcut(shortcut).ok());
    // Each lock on its own and both together.
    const std::vector<std::vector<std::string>> locks{{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
    for (const auto& on : locks) {
        SCOPED_TRACE(on.size() == 2 ? "both locks" : on[0]);
        t.seen.clear();
        for (const auto& lock : on) ASSERT_TRUE(xdotool({"key", lock}));
        ASSERT_TRUE(xdotool({"key", "ctrl+alt+k"}));
        for (const auto& lock : on) ASSERT_TRUE(xdotool({"key", lock}));
        ASSERT_TRUE(t.wait_for(2));
        EXPECT_EQ(t.seen[0].state, ShortcutState::pressed);
        EXPECT_EQ(t.seen[1].state, ShortcutState::released);
    }

    // Held down, the key repeats presses; a held key is still one press.
    t.seen.clear();
    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+k"}));
    ASSERT_TRUE(xdotool({"sleep", "0.8"}));  // long enough for the server's auto-repeat to start
    ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+k"}));
    ASSERT_TRUE(t.wait_for(2));
    t.shell.drain();
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[0].state, ShortcutState::pressed);
    EXPECT_EQ(t.seen[1].state, ShortcutState::released);
    EXPECT_TRUE(t.service->unregister_all_shortcuts().ok());
}

TEST(ShortcutServiceTest, ACombinationAnotherClientHoldsIsRefusedAndNothingOfItIsKept) {
    ServiceUnderTest t;
    OtherClient other;
    const Shortcut shortcut{.control = true, .alt = true, .key = "KeyL"};
    // The other client holds only the Num Lock variant: the plain variants
    // grabbed before it must be given back.
    ASSERT_TRUE(other.grab("KeyL", ControlMask | Mod1Mask | Mod2Mask));
    Status refused = t.service->register_shortcut(shortcut);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().text.empty());

    OtherClient third;
    EXPECT_TRUE(third.grab("KeyL", ControlMask | Mod1Mask));
    EXPECT_TRUE(third.grab("KeyL", ControlMask | Mod1Mask | LockMask));
}

TEST(ShortcutServiceTest, UnregisterAllReleasesOnlyOurOwnCombinations) {
    ServiceUnderTest t;
    OtherClient other;
    ASSERT_TRUE(other.grab("KeyM", ControlMask | Mod1Mask));
    ASSERT_TRUE(t.service->register_shortcut({.control = true, .alt = true, .key = "KeyN"}).ok());
    ASSERT_TRUE(t.service->register_shortcut({.shift = true, .control = true, .key = "KeyN"}).ok());
    ASSERT_TRUE(t.service->unregister_all_shortcuts().ok());

    OtherClient third;
    EXPECT_TRUE(third.grab("KeyN", ControlMask | Mod1Mask));
    EXPECT_TRUE(third.grab("KeyN", ShiftMask | ControlMask));
    EXPECT_FALSE(third.grab("KeyM", ControlMask | Mod1Mask)) << "the other client's grab must stay";
    // An empty list is a success too.
    EXPECT_TRUE(t.service->unregister_all_shortcuts().ok());
}

TEST(ShortcutServiceTest, AfterUnregisteringPressesReachNobody) {
    ServiceUnderTest t;
    const Shortcut shortcut{.control = true, .alt = true, .key = "KeyO"};
    ASSERT_TRUE(t.service->register_shortcut(shortcut).ok());
    // Registering the same combination again keeps one binding: one press, one event.
    ASSERT_TRUE(t.service->register_shortcut(shortcut).ok());
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+o"}));
    ASSERT_TRUE(t.wait_for(2));
    ASSERT_TRUE(t.service->unregister_all_shortcuts().ok());
    t.seen.clear();

    // A combination that is still registered proves the press went through.
    const Shortcut marker{.control = true, .alt = true, .key = "KeyP"};
    ASSERT_TRUE(t.service->register_shortcut(marker).ok());
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+o"}));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+p"}));
    ASSERT_TRUE(t.wait_for(2));
    t.shell.drain();
    for (const auto& seen : t.seen) EXPECT_EQ(seen.shortcut, marker);
    EXPECT_TRUE(t.service->unregister_all_shortcuts().ok());
}

}  // namespace
}  // namespace lumeran::x11
