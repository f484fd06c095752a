/*
 * Tests the functions that show, place and hide the pop-up and settings windows, including their
 * behaviour away from the main thread. Each test builds a TestApp whose fake shell records window
 * calls in a log, and compares that log as an ordered list. Work posted from another thread runs
 * when the test calls drain, and placement work runs on run_deferred, so a test decides when each
 * stage happens. Taking the log also empties it, so every comparison covers just the calls since
 * the last one. The fail_ switches of the shell make single steps fail.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "core/windows.h"

namespace lumeran {
namespace {

using Log = std::vector<std::string>;

TEST(PopupOpenPayload, CompactBytesWithTheEscapesOfAJsonString) {
    struct Case {
        const char* name;
        std::string text;
        PopupReason reason;
        std::string expected;
    };
    const Case cases[] = {
        {"typing mode", "", PopupReason::manual, R"({"text":"","reason":"manual"})"},
        {"korean", "안녕하세요", PopupReason::grabbed, "{\"text\":\"안녕하세요\",\"reason\":\"grabbed\"}"},
        {"escapes", std::string("\"\\\b\t\n\f\r\x01\x1f/\x7f", 11), PopupReason::noSelection,
         "{\"text\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\",\"reason\":\"noSelection\"}"},
        {"permission", "", PopupReason::needsPermission, R"({"text":"","reason":"needsPermission"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(popup_open_payload(c.text, c.reason), c.expected) << c.name;
    // The 29 bytes are 8 for the brace and text key, 2 for the empty string, 1 comma, 9 for the
    // reason key, 8 for the quoted value and 1 closing brace, which leaves no room for spaces.
    EXPECT_EQ(popup_open_payload("", PopupReason::manual).size(), 29u);
}

TEST(ShowPopup, OnTheMainThreadHidesSettingsEmitsThenShowsAndMovesAfterwards) {
    testing::TestApp t;
    t.desktop.pointer = Point{100.7, 800.2};
    ASSERT_TRUE(show_popup(t.app, "", PopupReason::manual));
    EXPECT_EQ(t.shell.take_log(),
              (Log{"hide settings", R"(emit popup:open {"text":"","reason":"manual"})", "show popup", "focus popup"}));
    // Size and move are missing from the log until here, because placement is deferred until after
    // the window is shown and focused.
    t.shell.run_deferred();
    EXPECT_EQ(t.shell.take_log(), (Log{"size popup 460x300", "move popup 112,111"}));
}

TEST(ShowPopup, FromAnotherThreadIsQueuedInOrderAndDoesNotWait) {
    testing::TestApp t;
    // The join comes before anything drains the queue, so it would hang if show_popup waited for
    // the main thread. The true result therefore means that the work was queued, not that the
    // pop-up is visible.
    std::thread([&] { ASSERT_TRUE(show_popup(t.app, "word", PopupReason::grabbed)); }).join();
    EXPECT_TRUE(t.shell.take_log().empty());
    t.shell.drain();
    EXPECT_EQ(t.shell.take_log(), (Log{"hide settings", R"(emit popup:open {"text":"word","reason":"grabbed"})",
                                       "show popup", "focus popup"}));
}

TEST(ShowPopup, StopsAtTheFirstFailure) {
    testing::TestApp hide_fails;
    hide_fails.shell.fail_hide = true;
    EXPECT_FALSE(show_popup(hide_fails.app, "", PopupReason::manual));
    // Hiding settings is the first step, so its failure also keeps the event from being sent.
    EXPECT_TRUE(hide_fails.shell.events.empty());

    testing::TestApp emit_fails;
    emit_fails.shell.fail_emit = true;
    EXPECT_FALSE(show_popup(emit_fails.app, "", PopupReason::manual));
    EXPECT_FALSE(emit_fails.shell.window("popup")->visible);
}

TEST(ShowPopup, MissingWindows) {
    testing::TestApp no_popup;
    // A missing pop-up counts as success, and it is noticed before settings is hidden, so the user
    // keeps the window that is open.
    no_popup.shell.remove_window("popup");
    no_popup.shell.window("settings")->visible = true;
    EXPECT_TRUE(show_popup(no_popup.app, "x", PopupReason::grabbed));
    EXPECT_TRUE(no_popup.shell.take_log().empty()) << "no event, settings untouched";

    testing::TestApp no_settings;
    // Without a settings window there is nothing to hide, and the remaining steps go on.
    no_settings.shell.remove_window("settings");
    EXPECT_TRUE(show_popup(no_settings.app, "x", PopupReason::grabbed));
    EXPECT_EQ(no_settings.shell.events.size(), 1u);
}

TEST(PlaceAndShowPopup, FailuresAndMissingScreensStillShowAndFocus) {
    testing::TestApp no_screens;
    // With no screens there is no position to compute, so neither a size nor a move is logged.
    no_screens.desktop.screen_list.clear();
    place_and_show_popup(no_screens.app, no_screens.shell.window_by_label("popup"));
    no_screens.shell.run_deferred();
    EXPECT_EQ(no_screens.shell.take_log(), (Log{"show popup", "focus popup"}));

    testing::TestApp size_fails;
    size_fails.shell.fail_size = true;
    place_and_show_popup(size_fails.app, size_fails.shell.window_by_label("popup"));
    size_fails.shell.run_deferred();
    EXPECT_EQ(size_fails.shell.take_log(), (Log{"show popup", "focus popup"})) << "no move after a failed size";

    testing::TestApp show_fails;
    show_fails.shell.fail_show = true;
    show_fails.shell.window("popup")->visible = true;
    place_and_show_popup(show_fails.app, show_fails.shell.window_by_label("popup"));
    EXPECT_EQ(show_fails.shell.take_log(), (Log{"focus popup"})) << "focus is asked for even after a failed show";

    // Called away from the main thread, show and focus are queued but the pop-up is not placed: no
    // size or move appears even after both queues have run.
    testing::TestApp off_main;
    std::thread([&] { place_and_show_popup(off_main.app, off_main.shell.window_by_label("popup")); }).join();
    off_main.shell.drain();
    off_main.shell.run_deferred();
    EXPECT_EQ(off_main.shell.take_log(), (Log{"show popup", "focus popup"}));
}

TEST(HidePopupWindow, AdvancesTheGenerationFirstOnEveryCall) {
    testing::TestApp t;
    ASSERT_TRUE(hide_popup_window(t.app));
    ASSERT_TRUE(hide_popup_window(t.app));
    EXPECT_EQ(t.generation(), 2u);
    EXPECT_EQ(t.shell.take_log(), (Log{"hide popup", "hide popup"}));

    testing::TestApp no_popup;
    no_popup.shell.remove_window("popup");
    EXPECT_TRUE(hide_popup_window(no_popup.app));
    EXPECT_EQ(no_popup.generation(), 1u);

    // The generation reaches 1 although the hide fails, which shows that it advances before the
    // window is touched.
    testing::TestApp fails;
    fails.shell.fail_hide = true;
    EXPECT_FALSE(hide_popup_window(fails.app));
    EXPECT_EQ(fails.generation(), 1u);
}

TEST(HideAppOnMainThread, RunsInlineOnTheMainThread) {
    testing::TestApp t;
    hide_app_on_main_thread(t.app);
    EXPECT_EQ(t.shell.take_log(), (Log{"hide_application"}));
}

TEST(HideAppOnMainThread, FromAnotherThreadReturnsOnceTheMainThreadHasHidden) {
    testing::TestApp t;
    // Shared by both threads, hence atomic. It also ends the polling loop below if the worker
    // returns before two tasks are seen in the queue.
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        (void)hide_popup_window(t.app);
        hide_app_on_main_thread(t.app);
        returned = true;
    });
    while (t.shell.queued() < 2 && !returned) std::this_thread::yield();
    // Must come before the join, because the worker is blocked until its hide task has run.
    // Joining first would use up the time limit.
    t.shell.drain();
    worker.join();
    EXPECT_EQ(t.shell.take_log(), (Log{"hide popup", "hide_application"})) << "both hides, in the order posted";
}

TEST(HideAppOnMainThread, GivesUpAfterTheBoundWhenTheMainThreadIsBusy) {
    testing::TestApp t;
    std::thread worker([&] { hide_app_on_main_thread(t.app); });
    worker.join();  // ends by the 500 ms bound; nobody drained the queue
    EXPECT_TRUE(t.shell.take_log().empty());
    // By now the caller has returned, so the task must not depend on anything that lived on the
    // caller's stack.
    t.shell.drain();  // the late task still runs, its signal is discarded
    EXPECT_EQ(t.shell.take_log(), (Log{"hide_application"}));

    testing::TestApp ended;
    ended.shell.fail_queue = true;
    // Nothing is compared here: the check is that the call comes back, and the join with it, when
    // the task cannot be queued.
    std::thread([&] { hide_app_on_main_thread(ended.app); }).join();
}

TEST(ShowSettingsWindow, ShowsThenFocuses) {
    testing::TestApp t;
    ASSERT_TRUE(show_settings_window(t.app));
    EXPECT_EQ(t.shell.take_log(), (Log{"show settings", "focus settings"}));

    testing::TestApp fails;
    fails.shell.fail_show = true;
    // Unlike place_and_show_popup, a failed show is reported and ends the sequence.
    EXPECT_FALSE(show_settings_window(fails.app));
    EXPECT_TRUE(fails.shell.take_log().empty()) << "no focus after a failed show";

    testing::TestApp none;
    none.shell.remove_window("settings");
    EXPECT_TRUE(show_settings_window(none.app));
}

TEST(OnWindowEvent, ClosesHideAndPopupFocusLossHides) {
    struct Case {
        const char* name;
        const char* label;
        WindowEventKind kind;
        bool cancelled;
        Log log;
        std::uint64_t generation;
    };
    // A close request is cancelled for both windows, so they are hidden and can be shown again.
    // Hiding the pop-up moves the generation from 0 to 1, and hiding settings leaves it at 0.
    const Case cases[] = {
        {"settings close hides", "settings", WindowEventKind::close_requested, true, {"hide settings"}, 0},
        {"popup focus lost hides", "popup", WindowEventKind::focus_lost, false, {"hide popup"}, 1},
        {"popup close hides instead", "popup", WindowEventKind::close_requested, true, {"hide popup"}, 1},
        {"settings focus lost", "settings", WindowEventKind::focus_lost, false, {}, 0},
        {"popup focus gained", "popup", WindowEventKind::focus_gained, false, {}, 0},
        {"other event", "popup", WindowEventKind::other, false, {}, 0},
    };
    for (const auto& c : cases) {
        // A fresh app for each row starts the generation and the log from nothing, so rows do not
        // affect each other.
        testing::TestApp t;
        WindowEvent event{c.kind};
        on_window_event(t.app, t.shell.window_by_label(c.label), event);
        EXPECT_EQ(event.close_cancelled, c.cancelled) << c.name;
        EXPECT_EQ(t.shell.take_log(), c.log) << c.name;
        EXPECT_EQ(t.generation(), c.generation) << c.name;
    }
}

}  // namespace
}  // namespace lumeran
