// The road of one request over the real X11 layer: a GTK window of the
// tests' own holds a selected word; the shortcut, pressed with xdotool,
// reaches the capture through the real shortcut service, the capture reads
// the word (through AT-SPI, or by Control+C where the window exposes
// nothing) and asks for the pop-up; a paste-back then replaces the word in
// the window and leaves the window's earlier clipboard content in place.
// The shell is the tests' fake: it records the pop-up request.

#include <gtest/gtest.h>

#ifdef LUMERAN_HAVE_CAPTURE

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_shell.h"
#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "capture/paste_back.h"
#include "capture/pasteboard.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_platform.h"
#include "capture/shortcut.h"
#include "core/windows.h"
#include "platform/x11/road_fixture.h"
#include "platform/x11/x11_fixture.h"

namespace lumeran::x11 {
namespace {

using testing::eventually;
using testing::TestWindow;

struct RoadCase {
    std::string name;
    bool accessible;
    std::string line;  // the diagnostics line up to its milliseconds
    std::string layout = "entry";
    std::string text = "hello world";
    int start = 6, end = 11;
    std::string selected = "world";
    std::string after = "hello WORLD!";  // the text once "WORLD!" is pasted over the selection
};

class RoadTest : public ::testing::TestWithParam<RoadCase> {
protected:
    void TearDown() override { testing::stop_xclip_owners(); }
};

TEST_P(RoadTest, TheShortcutCapturesTheSelectedWordAndThePasteBackReplacesIt) {
    const auto& c = GetParam();
    RealRoad road;
    ASSERT_TRUE(road.shortcuts->register_shortcut(DEFAULT_SHORTCUT).ok());
    TestWindow window({.text = c.text, .accessible = c.accessible, .layout = c.layout});
    ASSERT_TRUE(window.ready());
    window.clip("kept before");
    ASSERT_TRUE(eventually([] { return testing::xclip_read("UTF8_STRING") == "kept before"; }));
    window.select(c.start, c.end);
    ASSERT_TRUE(eventually([&] { return road.platform->platform().workspace.frontmost_pid() == window.pid(); }));

    ASSERT_TRUE(testing::xdotool({"key", "shift+super+space"}));
    auto payload = road.popup_payload();
    ASSERT_TRUE(payload.has_value()) << road.diagnostics();
    EXPECT_EQ(*payload, popup_open_payload(c.selected, PopupReason::grabbed));
    EXPECT_NE(road.diagnostics().find(c.line), std::string::npos) << road.diagnostics();
    // Either way the clipboard holds what it held before the capture.
    EXPECT_EQ(testing::xclip_read("UTF8_STRING"), "kept before");

    // Accepting the rewrite: the paste-back runs on a thread of its own while
    // this thread serves the main-thread requests (the hides).
    std::atomic<bool> done{false};
    std::thread replace([&] {
        replace_selection_worker(road.app, "WORLD!");
        done = true;
    });
    const bool finished = eventually([&] {
        road.shell.drain();
        return done.load();
    });
    replace.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(window.text(), c.after);
    EXPECT_EQ(testing::xclip_read("UTF8_STRING"), "kept before");
    EXPECT_NE(road.diagnostics().find("replace: Lumeran-test-window chars=6"), std::string::npos) << road.diagnostics();
}

TEST_F(RoadTest, APressWhileOurOwnWindowIsInFrontDoesNothing) {
    RealRoad road;
    ASSERT_TRUE(road.shortcuts->register_shortcut(DEFAULT_SHORTCUT).ok());
    TestWindow other({.text = "hello world"});
    ASSERT_TRUE(other.ready());
    {
        testing::OwnWindow own;
        ASSERT_TRUE(own.active());
        ASSERT_TRUE(testing::xdotool({"key", "shift+super+space"}));
        ASSERT_TRUE(eventually([&] {
            road.shell.drain();
            return road.presses == 1;
        }));
        // The capture thread looks at the front application as it starts;
        // this window stays in front well past that.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // A press with the other window in front does capture: it marks the end
    // of what the first press could have done.
    other.select(0, 5);
    ASSERT_TRUE(eventually([&] { return road.platform->platform().workspace.frontmost_pid() == other.pid(); }));
    ASSERT_TRUE(testing::xdotool({"key", "shift+super+space"}));
    auto payload = road.popup_payload();
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, popup_open_payload("hello", PopupReason::grabbed)) << road.diagnostics();
    std::size_t popups = 0;
    for (const auto& event : road.shell.events) popups += event.name == POPUP_OPEN_EVENT;
    EXPECT_EQ(popups, 1u);
    const std::string log = road.diagnostics();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The application pasted into is busy (stopped) when the paste key comes:
// it asks for the pasted text only once it runs again.
class BusyPasteTest : public ::testing::TestWithParam<std::chrono::milliseconds> {
protected:
    void TearDown() override { testing::stop_xclip_owners(); }
};

TEST_P(BusyPasteTest, TheRewriteIsPastedAndTheClipboardComesBackAfter) {
    const auto stopped = GetParam();
    RealRoad road;
    TestWindow window({.text = "hello world"});
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(testing::xclip_write("UTF8_STRING", "kept before"));
    window.select(6, 11);
    ASSERT_TRUE(eventually([&] { return road.platform->platform().workspace.frontmost_pid() == window.pid(); }));

    ASSERT_EQ(kill(window.pid(), SIGSTOP), 0);
    std::thread resume([&] {
        std::this_thread::sleep_for(stopped);
        kill(window.pid(), SIGCONT);
    });
    std::atomic<bool> done{false};
    std::thread replace([&] {
        replace_selection_worker(road.app, "WORLD!");
        done = true;
    });
    const bool finished = eventually([&] {
        road.shell.drain();
        return done.load();
    });
    replace.join();
    resume.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(window.text(), "hello WORLD!");
    EXPECT_EQ(testing::xclip_read("UTF8_STRING"), "kept before");
}

TEST_F(BusyPasteTest, ThePasteCountsAsTakenOnlyOnceThePastedIntoWindowAsks) {
    RealRoad road;
    Platform p = road.platform->platform();
    TestWindow window({.text = "hello world"});
    ASSERT_TRUE(window.ready());
    window.select(6, 11);
    ASSERT_TRUE(eventually([&] { return p.workspace.frontmost_pid() == window.pid(); }));
    ASSERT_EQ(kill(window.pid(), SIGSTOP), 0);
    (void)write_pasteboard_text(p, "WORLD!", true);
    post_command_key(p, KEY_V);
    // Another client reading the clipboard (a clipboard manager) is no paste.
    EXPECT_EQ(testing::xclip_read("UTF8_STRING"), "WORLD!");
    EXPECT_FALSE(p.pasteboard.paste_taken());
    kill(window.pid(), SIGCONT);
    EXPECT_TRUE(eventually([&] { return p.pasteboard.paste_taken(); }));
    EXPECT_TRUE(eventually([&] { return window.text() == "hello WORLD!"; }));
}

INSTANTIATE_TEST_SUITE_P(Stops, BusyPasteTest,
                         ::testing::Values(std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)),
                         [](const auto& info) { return "stopped_" + std::to_string(info.param.count()) + "_ms"; });

INSTANTIATE_TEST_SUITE_P(
    Paths, RoadTest,
    ::testing::Values(
        RoadCase{"through_accessibility", true, "grab: Lumeran-test-window via=ax ok chars=5 ms="},
        RoadCase{"through_the_copy_fallback", false,
                 "grab: Lumeran-test-window via=copy modifiers_released=true clipboard_changed=true chars=5 ms="},
        // Each line is an object of its own: the focused line's part alone
        // would be replaced by a rewrite of the whole, so the capture copies.
        RoadCase{"across_two_paragraphs_by_copy", true,
                 "grab: Lumeran-test-window via=copy modifiers_released=true clipboard_changed=true chars=11 ms=",
                 "paragraphs", "first line\\nsecond line", 6, 17, "line\nsecond", "first WORLD! line"},
        RoadCase{"within_one_paragraph_through_accessibility", true, "grab: Lumeran-test-window via=ax ok chars=6 ms=",
                 "paragraphs", "first line\\nsecond line", 11, 17, "second", "first line\\nWORLD! line"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumeran::x11

#endif
