// Key state, synthetic keys, the front application, the screens and the
// AT-SPI read against a real X server, a window manager and a GTK window.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/x11_xlib.h"
#include "platform/x11/platform_test.h"
#include "platform/x11/x11_fixture.h"

namespace lumeran::x11 {
namespace {

using testing::eventually;
using testing::TestWindow;
using testing::xdotool;

class InputTest : public testing::PlatformTest {};

struct ModifierCase {
    std::string name;
    std::string key;  // xdotool's name of the key held
    std::uint64_t flag;
};

class ModifierFlagsTest : public InputTest, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(ModifierFlagsTest, AHeldModifierShowsAsItsQuartzBit) {
    const auto& c = GetParam();
    Keyboard& keyboard = platform->keyboard();
    EXPECT_EQ(keyboard.modifier_flags() & 0x1E0000, 0u);
    ASSERT_TRUE(xdotool({"keydown", c.key}));
    EXPECT_TRUE(eventually([&] { return keyboard.modifier_flags() == c.flag; }));
    ASSERT_TRUE(xdotool({"keyup", c.key}));
    EXPECT_TRUE(eventually([&] { return (keyboard.modifier_flags() & 0x1E0000) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Keys, ModifierFlagsTest,
                         ::testing::Values(ModifierCase{"shift", "Shift_L", FLAG_SHIFT},
                                           ModifierCase{"right_shift", "Shift_R", FLAG_SHIFT},
                                           ModifierCase{"control", "Control_L", FLAG_CONTROL},
                                           ModifierCase{"alt", "Alt_L", FLAG_OPTION},
                                           ModifierCase{"super", "Super_L", FLAG_COMMAND}),
                         [](const auto& info) { return info.param.name; });

TEST_F(InputTest, CapsLockOnIsNotAHeldModifier) {
    Keyboard& keyboard = platform->keyboard();
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    EXPECT_TRUE(eventually([&] { return keyboard.modifier_flags() == FLAG_CAPS_LOCK; }));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    EXPECT_TRUE(eventually([&] { return keyboard.modifier_flags() == 0; }));
}

// Sticky keys latch a modifier for the next key or lock it until pressed
// again; neither is a key the user holds. Counted as held, the capture would
// wait out its whole key wait for a release that never comes.
TEST_F(InputTest, ALatchedOrLockedModifierIsNotHeld) {
    Display* other = XOpenDisplay(nullptr);  // another client, as the accessibility settings are
    ASSERT_NE(other, nullptr);
    struct Row {
        const char* name;
        unsigned int mask;
        std::string key;  // the same modifier held down
        std::uint64_t flag;
    };
    const Row rows[] = {
        {"shift", ShiftMask, "Shift_L", FLAG_SHIFT},
        {"control", ControlMask, "Control_L", FLAG_CONTROL},
        {"alt", alt_mask(other), "Alt_L", FLAG_OPTION},
        {"super", super_mask(other), "Super_L", FLAG_COMMAND},
    };
    constexpr std::uint64_t HELD = FLAG_SHIFT | FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND;
    Keyboard& keyboard = platform->keyboard();
    for (const Row& row : rows) {
        for (const bool lock : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (lock ? " locked" : " latched"));
            ASSERT_NE(row.mask, 0u);
            if (lock)
                XkbLockModifiers(other, XkbUseCoreKbd, row.mask, row.mask);
            else
                XkbLatchModifiers(other, XkbUseCoreKbd, row.mask, row.mask);
            XSync(other, False);
            XkbStateRec state{};
            ASSERT_EQ(XkbGetState(other, XkbUseCoreKbd, &state), Success);
            ASSERT_NE(state.mods & row.mask, 0u) << "the server took the modifier";
            EXPECT_EQ(keyboard.modifier_flags() & HELD, 0u);
            // Holding the key on top of it still counts.
            ASSERT_TRUE(xdotool({"keydown", row.key}));
            EXPECT_TRUE(eventually([&] { return (keyboard.modifier_flags() & HELD) == row.flag; }));
            ASSERT_TRUE(xdotool({"keyup", row.key}));
            EXPECT_TRUE(eventually([&] { return (keyboard.modifier_flags() & HELD) == 0; }));
            XkbLockModifiers(other, XkbUseCoreKbd, row.mask, 0);
            XkbLatchModifiers(other, XkbUseCoreKbd, row.mask, 0);
            XSync(other, False);
        }
    }
    XCloseDisplay(other);
}

TEST_F(InputTest, ReturnAndKeypadEnterAreReadByTheirMacKeyCodes) {
    struct Row {
        std::string key;
        std::uint16_t code, other;
    };
    Keyboard& keyboard = platform->keyboard();
    for (const Row& row :
         {Row{"Return", KEY_RETURN, KEY_KEYPAD_ENTER}, Row{"KP_Enter", KEY_KEYPAD_ENTER, KEY_RETURN}}) {
        SCOPED_TRACE(row.key);
        EXPECT_FALSE(keyboard.key_down(row.code));
        ASSERT_TRUE(xdotool({"keydown", row.key}));
        EXPECT_TRUE(eventually([&] { return keyboard.key_down(row.code); }));
        EXPECT_FALSE(keyboard.key_down(row.other));
        ASSERT_TRUE(xdotool({"keyup", row.key}));
        EXPECT_TRUE(eventually([&] { return !keyboard.key_down(row.code); }));
    }
}

TEST_F(InputTest, TheFrontApplicationIsTheActiveWindowsClient) {
    Workspace& workspace = platform->workspace();
    EXPECT_EQ(workspace.own_pid(), static_cast<int>(getpid()));
    {
        TestWindow window;
        ASSERT_TRUE(window.ready());
        EXPECT_TRUE(eventually([&] { return workspace.frontmost_pid() == window.pid(); }));
        EXPECT_EQ(workspace.frontmost_bundle_id(), "Lumeran-test-window");
    }
    // With the last window gone nothing is in front.
    EXPECT_TRUE(eventually([&] { return !workspace.frontmost_bundle_id().has_value(); }));
    EXPECT_FALSE(workspace.frontmost_pid().has_value());
}

struct BundleCase {
    std::string name;
    testing::OwnWindow::Options window;
    std::string expected;
};

class BundleIdTest : public InputTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleIdTest, TheBundleIdentifierComesFromTheApplicationIdElseTheClass) {
    const auto& c = GetParam();
    testing::OwnWindow window(c.window);
    ASSERT_TRUE(window.active());
    EXPECT_EQ(platform->workspace().frontmost_bundle_id(), c.expected);
    // The window is this process's own: that is how a press while one of the
    // application's windows is in front is told apart.
    EXPECT_EQ(platform->workspace().frontmost_pid(), platform->workspace().own_pid());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BundleIdTest,
    ::testing::Values(
        BundleCase{"application_id_wins", {"editor", "Editor", "org.example.Editor"}, "org.example.Editor"},
        BundleCase{"class_half_of_wm_class", {"editor", "Editor", ""}, "Editor"},
        BundleCase{"instance_when_class_empty", {"editor", "", ""}, "editor"},
        // Another client's names are any bytes; a line break would forge log lines.
        BundleCase{"line_break_and_latin1_in_the_class",
                   {"editor",
                    "\xc9"
                    "diteur\n1700000000 grab: forged",
                    ""},
                   "\uFFFD"
                   "diteur\uFFFD1700000000 grab: forged"},
        BundleCase{"line_break_in_the_instance", {"ed\ritor\x85", "", ""}, "ed\uFFFDitor\uFFFD"},
        BundleCase{"line_break_in_the_application_id",
                   {"editor", "Editor", "org.example.Editor\n\x1b[2J"},
                   "org.example.Editor\uFFFD\uFFFD[2J"}),
    [](const auto& info) { return info.param.name; });

TEST_F(InputTest, ScreensAndPointerAreInTheBottomLeftForm) {
    Desktop& desktop = platform->desktop();
    auto screens = desktop.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame.x, 0);
    EXPECT_EQ(screens[0].frame.y, 0);
    EXPECT_EQ(screens[0].frame.width, 1280);
    EXPECT_EQ(screens[0].frame.height, 800);
    // openbox without panels leaves the whole screen to windows.
    EXPECT_EQ(screens[0].visible_frame.width, 1280);
    EXPECT_EQ(screens[0].visible_frame.height, 800);

    ASSERT_TRUE(xdotool({"mousemove", "100", "200"}));
    auto pointer = desktop.pointer_location();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->x, 100);
    EXPECT_EQ(pointer->y, 600);  // 200 from the top of an 800-high screen
}

TEST_F(InputTest, ADesktopScaleGivesPoints) {
    auto desktop = X11Desktop::create([] { return 2.0; });
    ASSERT_TRUE(desktop.ok()) << desktop.error().text;
    auto screens = (*desktop)->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame.width, 640);
    EXPECT_EQ(screens[0].frame.height, 400);
    EXPECT_EQ(screens[0].visible_frame.height, 400);
    ASSERT_TRUE(xdotool({"mousemove", "100", "200"}));
    auto pointer = (*desktop)->pointer_location();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->x, 50);
    EXPECT_EQ(pointer->y, 300);
}

// Root properties and RandR monitors set as a window manager with several
// desktops and `xrandr --setmonitor` would set them, put back afterwards so
// that the later tests see the plain screen again.
class DesktopLayoutTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP"}) saved.push_back({name, cardinals(name)});
    }
    void TearDown() override {
        if (display) {
            for (Atom monitor : added_monitors) XRRDeleteMonitor(display, root, monitor);
            for (const auto& [name, values] : saved) set_cardinals(name, values);
            XSync(display, False);
            XCloseDisplay(display);
        }
        InputTest::TearDown();
    }

    std::optional<std::vector<long>> cardinals(const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::vector<long>> values;
        if (XGetWindowProperty(display, root, XInternAtom(display, name, False), 0, 1024, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32) {
            const long* items = reinterpret_cast<const long*>(data);
            values.emplace(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }
    // None deletes the property.
    void set_cardinals(const char* name, const std::optional<std::vector<long>>& values) {
        const Atom atom = XInternAtom(display, name, False);
        if (!values)
            XDeleteProperty(display, root, atom);
        else
            XChangeProperty(display, root, atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values->data()), static_cast<int>(values->size()));
        XSync(display, False);
    }
    void add_monitor(const char* name, const Rect& r, bool primary) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name, False);
        monitor->primary = primary;
        monitor->x = int(r.x), monitor->y = int(r.y), monitor->width = int(r.width), monitor->height = int(r.height);
        monitor->mwidth = monitor->width / 4, monitor->mheight = monitor->height / 4;
        XRRSetMonitor(display, root, monitor);
        added_monitors.push_back(monitor->name);
        XRRFreeMonitors(monitor);
        XSync(display, False);
    }

    Display* display = nullptr;
    Window root = None;
    std::vector<std::pair<const char*, std::optional<std::vector<long>>>> saved;
    std::vector<Atom> added_monitors;
};

TEST_F(DesktopLayoutTest, TheWorkAreaIsTheCurrentDesktopsAndNeverReadPastTheList) {
    // Three desktops on the 1280 × 800 screen: a 40-pixel panel at the bottom,
    // a 30-pixel one at the top, a 100-pixel one at the left.
    const std::vector<long> three{0, 0, 1280, 760, 0, 30, 1280, 770, 100, 0, 1180, 800};
    struct Case {
        const char* name;
        std::vector<long> areas;
        std::optional<long> current;
        Rect visible;  // bottom-left form
    };
    const Case cases[] = {
        {"the first desktop", three, 0, {0, 40, 1280, 760}},
        {"the second desktop", three, 1, {0, 0, 1280, 770}},
        {"the last desktop", three, 2, {100, 0, 1180, 800}},
        {"a current desktop past the list", three, 3, {0, 40, 1280, 760}},
        {"a current desktop far past the list", three, 0x7fffffff, {0, 40, 1280, 760}},
        // The last desktop's four numbers are cut short by one.
        {"a last area one number short", {three.begin(), three.end() - 1}, 2, {0, 40, 1280, 760}},
        {"no current desktop", three, std::nullopt, {0, 40, 1280, 760}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_cardinals("_NET_WORKAREA", c.areas);
        set_cardinals("_NET_CURRENT_DESKTOP",
                      c.current ? std::optional<std::vector<long>>(std::vector<long>{*c.current}) : std::nullopt);
        auto screens = platform->desktop().screens();
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].frame.height, 800);
        const Rect& v = screens[0].visible_frame;
        EXPECT_EQ((std::vector<double>{v.x, v.y, v.width, v.height}),
                  (std::vector<double>{c.visible.x, c.visible.y, c.visible.width, c.visible.height}));
    }
}

TEST_F(DesktopLayoutTest, ThePrimaryMonitorComesFirstAndTheBottomLeftFormIsMeasuredFromIt) {
    // The primary is set second, to the right, and lower than the other.
    add_monitor("LUMERAN-LEFT", {0, 0, 640, 800}, false);
    add_monitor("LUMERAN-RIGHT", {640, 0, 640, 600}, true);
    auto screens = platform->desktop().screens();
    ASSERT_GE(screens.size(), 2u);
    const Rect& first = screens[0].frame;
    EXPECT_EQ((std::vector<double>{first.x, first.y, first.width, first.height}),
              (std::vector<double>{640, 0, 640, 600}));
    bool left_listed = false;
    for (const auto& screen : screens)
        left_listed = left_listed || (screen.frame.x == 0 && screen.frame.width == 640 && screen.frame.y == -200);
    EXPECT_TRUE(left_listed);

    ASSERT_TRUE(xdotool({"mousemove", "100", "200"}));
    auto pointer = platform->desktop().pointer_location();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->y, 400);  // 200 from the top of the 600-high primary
}

TEST(DesktopGeometry, ThePrimaryMonitorIsPutFirstWhereverTheServerListsIt) {
    const Rect a{0, 0, 100, 100}, b{100, 0, 200, 100}, c{300, 0, 300, 100};
    struct Case {
        const char* name;
        std::vector<MonitorFrame> listed;
        std::vector<double> first_x_in_order;
    };
    const Case cases[] = {
        {"primary listed last", {{a, false}, {b, false}, {c, true}}, {300, 0, 100}},
        {"primary listed in the middle", {{a, false}, {b, true}, {c, false}}, {100, 0, 300}},
        {"primary listed first", {{a, true}, {b, false}}, {0, 100}},
        {"no primary keeps the order", {{b, false}, {a, false}}, {100, 0}},
        {"nothing listed", {}, {}},
    };
    for (const auto& row : cases) {
        std::vector<double> xs;
        for (const Rect& r : primary_first(row.listed)) xs.push_back(r.x);
        EXPECT_EQ(xs, row.first_x_in_order) << row.name;
    }
}

TEST(DesktopGeometry, ConvertsAndIntersectsInTheBottomLeftForm) {
    // A work area that leaves a 30-point panel at the top of the primary monitor.
    const Rect monitor{0, 0, 1440, 900}, work{0, 30, 1440, 870};
    const Rect visible = intersect(monitor, work);
    EXPECT_EQ(visible.y, 30);
    EXPECT_EQ(visible.height, 870);
    const Rect flipped = to_bottom_left(visible, 900);
    EXPECT_EQ(flipped.y, 0);  // the bottom edge stays at 0; the panel is cut off at the top
    EXPECT_EQ(flipped.height, 870);
    // A second monitor to the right, taller than the primary one.
    const Rect second = to_bottom_left({1440, 0, 1920, 1080}, 900);
    EXPECT_EQ(second.y, -180);
    EXPECT_EQ(intersect({0, 0, 10, 10}, {20, 20, 5, 5}).width, 0);
}

TEST_F(InputTest, SyntheticKeysCarryControlAloneEvenWhileShiftIsHeld) {
    TestWindow window;
    ASSERT_TRUE(window.ready());
    (void)window.keys();
    ASSERT_TRUE(xdotool({"keydown", "Shift_L"}));
    ASSERT_TRUE(eventually([&] { return platform->keyboard().modifier_flags() == FLAG_SHIFT; }));
    platform->keyboard().post_command_key_event(KEY_V, true);
    platform->keyboard().post_command_key_event(KEY_V, false);
    ASSERT_TRUE(xdotool({"keyup", "Shift_L"}));
    std::string keys;
    ASSERT_TRUE(eventually([&] {
        keys += window.keys();
        return keys.find(" v:") != std::string::npos;
    }));
    // Control (GDK's bit 4) alone, no Shift (bit 1): the user's Shift was released first.
    EXPECT_NE(keys.find(" v:4"), std::string::npos) << keys;
    EXPECT_EQ(keys.find(" V:"), std::string::npos) << keys;
}

TEST_F(InputTest, AHeldKeyboardGivesTheFrontWindowNoKeysUntilItIsReleased) {
    TestWindow window;
    ASSERT_TRUE(window.ready());
    (void)window.keys();
    Keyboard& keyboard = platform->keyboard();
    ASSERT_TRUE(keyboard.hold_keyboard());
    // A held Return past the repeat delay, and a key typed meanwhile.
    ASSERT_TRUE(xdotool({"keydown", "Return"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    ASSERT_TRUE(xdotool({"keyup", "Return"}));
    ASSERT_TRUE(xdotool({"key", "a"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window.keys(), "");
    keyboard.release_keyboard();
    ASSERT_TRUE(xdotool({"key", "b"}));
    std::string keys;
    ASSERT_TRUE(eventually([&] {
        keys += window.keys();
        return keys.find(" b:") != std::string::npos;
    }));
    EXPECT_EQ(keys, " b:0");
}

TEST_F(InputTest, ControlCCopiesTheSelectionOfTheFrontWindow) {
    TestWindow window({.text = "alpha beta"});
    ASSERT_TRUE(window.ready());
    window.select(6, 10);
    const auto before = platform->pasteboard().change_count();
    platform->keyboard().post_command_key_event(KEY_C, true);
    platform->keyboard().post_command_key_event(KEY_C, false);
    ASSERT_TRUE(eventually([&] { return platform->pasteboard().change_count() != before; }));
    EXPECT_EQ(platform->pasteboard().read_text(SIZE_MAX), "beta");
}

struct ReadCase {
    std::string name;
    bool accessible;
    int start, end;
    std::optional<std::string> expected;
};

class AccessibilityReadTest : public InputTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AccessibilityReadTest, ReadsTheFocusedSelectionOfTheFrontApplication) {
    const auto& c = GetParam();
    EXPECT_TRUE(platform->accessibility().is_trusted(false));
    EXPECT_TRUE(platform->accessibility().is_trusted(true));
    TestWindow window({.text = "  hello 세계 ", .accessible = c.accessible});
    ASSERT_TRUE(window.ready());
    window.select(c.start, c.end);
    ASSERT_TRUE(eventually([&] { return platform->workspace().frontmost_pid() == window.pid(); }));
    // The reader may still be connecting to the accessibility bus at first.
    std::optional<std::string> text;
    eventually(
        [&] {
            text = platform->accessibility().focused_selected_text(std::chrono::milliseconds(300));
            return text == c.expected;
        },
        c.expected ? std::chrono::seconds(15) : std::chrono::seconds(2));
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, AccessibilityReadTest,
                         ::testing::Values(ReadCase{"word_with_blanks", true, 0, 8, "  hello "},
                                           ReadCase{"korean_word", true, 8, 10, "세계"},
                                           ReadCase{"nothing_selected", true, 3, 3, std::nullopt},
                                           ReadCase{"bridge_off_gives_nothing", false, 0, 7, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// Where the selection reaches past the focused object's own text, the read
// gives nothing (and the capture copies) rather than a part of it.
struct WholeSelectionCase {
    std::string name;
    std::string layout;
    int start, end;
    std::optional<std::string> expected;
};

class WholeSelectionTest : public InputTest, public ::testing::WithParamInterface<WholeSelectionCase> {};

TEST_P(WholeSelectionTest, OnlyASelectionHeldWholeByTheFocusedObjectIsRead) {
    const auto& c = GetParam();
    TestWindow window({.text = "first line\\nsecond line", .layout = c.layout});
    ASSERT_TRUE(window.ready());
    window.select(c.start, c.end);
    ASSERT_TRUE(eventually([&] { return platform->workspace().frontmost_pid() == window.pid(); }));
    // A read that answers at all shows that the reader is connected; the
    // cursor's line answers for itself in every case.
    ASSERT_TRUE(eventually([&] {
        window.select(0, 5);
        return platform->accessibility().focused_selected_text(std::chrono::milliseconds(300)) == "first";
    }));
    window.select(c.start, c.end);
    EXPECT_EQ(platform->accessibility().focused_selected_text(std::chrono::milliseconds(300)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WholeSelectionTest,
    ::testing::Values(WholeSelectionCase{"within_one_paragraph", "paragraphs", 11, 17, "second"},
                      WholeSelectionCase{"across_two_paragraphs", "paragraphs", 6, 17, std::nullopt},
                      WholeSelectionCase{"across_two_paragraphs_backwards", "paragraphs", 17, 6, std::nullopt},
                      // "first" U+FFFC " line": the button stands after the first word.
                      WholeSelectionCase{"beside_an_embedded_object", "embedded", 7, 11, "line"},
                      WholeSelectionCase{"over_an_embedded_object", "embedded", 0, 11, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A terminal's accessible text is its screen, and its offsets can miss the
// text where characters are double-width: a read there could send a word
// the user did not select, so it gives nothing and the capture copies.
TEST_F(InputTest, ATerminalsSelectionIsNotRead) {
    for (const auto& [layout, expected] :
         {std::pair<std::string, std::optional<std::string>>{"entry", "확인"}, {"terminal", std::nullopt}}) {
        SCOPED_TRACE(layout);
        TestWindow window({.text = "자료 확인 부탁드려요", .layout = layout});
        ASSERT_TRUE(window.ready());
        ASSERT_TRUE(eventually([&] { return platform->workspace().frontmost_pid() == window.pid(); }));
        window.select(3, 5);
        // The entry's read shows the reader connected before the terminal's.
        if (expected)
            EXPECT_TRUE(eventually([&] {
                return platform->accessibility().focused_selected_text(std::chrono::milliseconds(300)) == expected;
            }));
        else
            EXPECT_EQ(platform->accessibility().focused_selected_text(std::chrono::milliseconds(300)), expected);
    }
}

TEST_F(InputTest, AHungApplicationGivesNothingAndTheNextReadWorksAgain) {
    TestWindow window({.text = "frozen text"});
    ASSERT_TRUE(window.ready());
    window.select(0, 6);
    ASSERT_TRUE(eventually([&] { return platform->workspace().frontmost_pid() == window.pid(); }));
    Accessibility& accessibility = platform->accessibility();
    ASSERT_TRUE(
        eventually([&] { return accessibility.focused_selected_text(std::chrono::milliseconds(300)) == "frozen"; }));
    // A stopped process answers nothing: the read gives up within its bound
    // instead of waiting for it.
    ASSERT_EQ(kill(window.pid(), SIGSTOP), 0);
    EXPECT_FALSE(accessibility.focused_selected_text(std::chrono::milliseconds(300)).has_value());
    EXPECT_FALSE(accessibility.focused_selected_text(std::chrono::milliseconds(300)).has_value());
    ASSERT_EQ(kill(window.pid(), SIGCONT), 0);
    EXPECT_TRUE(
        eventually([&] { return accessibility.focused_selected_text(std::chrono::milliseconds(300)) == "frozen"; }));
}

TEST(AccessibilityReaderTest, AMissingReaderGivesNothingAndDoesNotBlock) {
    auto workspace = std::move(X11Workspace::create()).value();
    X11Accessibility accessibility(*workspace, "/nonexistent/lumeran-atspi-reader");
    TestWindow window;
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(eventually([&] { return workspace->frontmost_pid() == window.pid(); }));
    EXPECT_FALSE(accessibility.focused_selected_text(std::chrono::milliseconds(300)).has_value());
}

}  // namespace
}  // namespace lumeran::x11
