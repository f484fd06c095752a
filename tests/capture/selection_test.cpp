/*
 * Runs grab_selection from start to finish on the fakes and checks what it leaves behind: the
 * diagnostics line, the pop-up event, the posted keys and the pasteboard. The capture first reads
 * the selection through accessibility; if that gives nothing but blanks, it waits for the modifier
 * keys, posts the copy keys, waits for the pasteboard to change, takes the text and puts the saved
 * contents back. Hooks on the fake keyboard, clock and pasteboard play the other applications and
 * the user at exact moments of that path. The last tests cover how a capture and
 * finish_clipboard_work act on each other.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "fakes/test_app.h"
#include "capture/clipboard_work.h"
#include "capture/pasteboard.h"
#include "capture/selection.h"
#include "core/windows.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;
using Items = std::vector<SnapshotItem>;
using Lines = std::vector<std::string>;
using Posted = std::vector<testing::FakeKeyboard::Posted>;

const std::string TEXT = "text/plain", HTML = "text/html", PNG = "image/png";
// Two items, with two types in the first, so a restore that lost an item, a type or their order
// would not compare equal. All types here are ones a snapshot saves, so a full restore gives
// exactly this value.
const Items USERS_PASTEBOARD{{{{HTML, "<b>kept</b>"}, {TEXT, "kept"}}}, {{{PNG, "picture"}}}};
// What the keyboard fake must have recorded whenever the capture went on to the copy, even if the
// copy brought no text.
const Posted COPY_KEYS{{KEY_C, true}, {KEY_C, false}};

// The capture runs on the test's thread, which the fake shell takes for the
// main thread, so the pop-up work happens inside the call.
struct CaptureApp : testing::TestApp {
    // Fills the fake's fields directly, which leaves pasteboard.ops empty; later entries in ops
    // therefore come from the capture.
    CaptureApp() {
        pasteboard.items = USERS_PASTEBOARD;
        pasteboard.count = 7;
    }
    // The front application answers Control+C by copying these items when the key goes up.
    void copies_on_key_up(Items copied) {
        // The items are captured by value because the hook runs long after this call has returned.
        // It also keeps this, so the CaptureApp has to stay where it is while the hook is set.
        keyboard.on_post = [this, copied](std::uint16_t key, bool down) {
            if (key == KEY_C && !down) pasteboard.external_copy(copied);
        };
    }
    // The diagnostics lines without their time stamps.
    Lines lines() {
        // If no diagnostics file exists, the stream yields no lines and the result is empty, which
        // is what a case without a log line expects.
        std::ifstream in(shell.log_dir / DIAGNOSTICS_FILE_NAME);
        Lines out;
        for (std::string line; std::getline(in, line);) {
            // A line must be digits, one blank, then the text: "123 grab: x" becomes "grab: x".
            // The checks do not stop the loop; a line without a blank fails the first check and is
            // kept whole, since npos + 1 is 0.
            auto blank = line.find(' ');
            EXPECT_NE(blank, std::string::npos) << line;
            EXPECT_EQ(line.find_first_not_of("0123456789"), blank) << line;
            out.push_back(line.substr(blank + 1));
        }
        return out;
    }
    Lines popups() {
        Lines out;
        for (auto& event : shell.events) {
            // Any other event fails the test, but its payload is still added to the list.
            EXPECT_EQ(event.name, "popup:open");
            out.push_back(event.payload);
        }
        return out;
    }
    // The pasteboard was never written by the capture.
    bool untouched() { return pasteboard.ops.empty() && pasteboard.items == USERS_PASTEBOARD; }
};

// Expected payloads are built with popup_open_payload itself, so these tests fix which text and
// reason are sent, not how they are encoded.
std::string payload(const std::string& text, PopupReason reason) { return popup_open_payload(text, reason); }

TEST(GrabSelection, EachOutcomeWithItsLineAndReason) {
    enum class Pasteboard { untouched, restored };
    struct Case {
        const char* name;
        // These defaults describe the ordinary situation: another application in front, permission
        // given, no text from accessibility and no answer to the copy keys.
        bool own_front = false;
        bool trusted = true;
        std::optional<std::string> ax;  // what the accessibility read gives
        std::optional<Items> copied;    // what Control+C puts on the pasteboard; none: nothing happens
        std::optional<std::string> bundle = "org.example.Editor";
        // Expected:
        Lines lines;
        Lines popups;
        Posted posted;
        // Untouched means the capture made no write at all; restored means it cleared the
        // pasteboard and wrote the user's items back.
        Pasteboard after = Pasteboard::untouched;
    };
    // The times add up from fixed waits. Posting the copy keys takes 15 + 15 = 30 ms, so a copy
    // that lands on the key up is logged with ms=30; without a change the wait runs 800 ms more,
    // giving 830. chars counts characters, not bytes: "안녕" is 6 bytes in UTF-8 and is logged as 2.
    // Blank text counts as 0, including the wide blank U+3000 and the line separator U+2028. The
    // first two cases offer text both ways, so a missing early return would show.
    const Case cases[] = {
        // clang-format off
        {"own application in front", true, true, "selected", Items{{{{TEXT, "x"}}}}, "org.example.Editor", {}, {},
         {}},
        {"not trusted", false, false, "selected", Items{{{{TEXT, "x"}}}}, "org.example.Editor",
         {"grab: no accessibility permission"}, {payload("", PopupReason::needsPermission)}, {}},
        {"accessibility text kept with its blanks", false, true, "  hello ", std::nullopt, "org.example.Editor",
         {"grab: org.example.Editor via=ax ok chars=8 ms=0"}, {payload("  hello ", PopupReason::grabbed)}, {}},
        {"Korean counted in characters", false, true, "안녕", std::nullopt, "org.example.Editor",
         {"grab: org.example.Editor via=ax ok chars=2 ms=0"}, {payload("안녕", PopupReason::grabbed)}, {}},
        {"accessibility blank: the copy runs", false, true, "\u3000 \n", Items{{{{TEXT, " copied\n"}}}},
         "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=8 ms=30"},
         {payload(" copied\n", PopupReason::grabbed)}, COPY_KEYS, Pasteboard::restored},
        {"copy gives the text", false, true, std::nullopt, Items{{{{HTML, "<p>단어</p>"}, {TEXT, "단어"}}}},
         "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=2 ms=30"},
         {payload("단어", PopupReason::grabbed)}, COPY_KEYS, Pasteboard::restored},
        {"copy changes nothing", false, true, std::nullopt, std::nullopt, "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=false chars=0 ms=830"},
         {payload("", PopupReason::noSelection)}, COPY_KEYS, Pasteboard::untouched},
        {"copy gives only an image", false, true, std::nullopt, Items{{{{PNG, "image"}}}}, "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=0 ms=30"},
         {payload("", PopupReason::noSelection)}, COPY_KEYS, Pasteboard::restored},
        {"copy gives white space", false, true, std::nullopt, Items{{{{TEXT, " \t\u2028"}}}}, "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=0 ms=30"},
         {payload("", PopupReason::noSelection)}, COPY_KEYS, Pasteboard::restored},
        {"copy gives a text exactly as large as a snapshot may be", false, true, std::nullopt,
         Items{{{{TEXT, std::string(SNAPSHOT_LIMIT_BYTES, 'a')}}}}, "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=31457280 ms=30"},
         {payload(std::string(SNAPSHOT_LIMIT_BYTES, 'a'), PopupReason::grabbed)}, COPY_KEYS, Pasteboard::restored},
        {"copy gives a text one byte larger: none, and nothing sent", false, true, std::nullopt,
         Items{{{{TEXT, std::string(SNAPSHOT_LIMIT_BYTES + 1, 'a')}}}}, "org.example.Editor",
         {"grab: org.example.Editor via=copy modifiers_released=true clipboard_changed=true chars=0 ms=30"},
         {payload("", PopupReason::noSelection)}, COPY_KEYS, Pasteboard::restored},
        {"no bundle identifier", false, true, "word", std::nullopt, std::nullopt,
         {"grab: unknown via=ax ok chars=4 ms=0"}, {payload("word", PopupReason::grabbed)}, {}},
        // clang-format on
    };
    for (const auto& c : cases) {
        CaptureApp t;
        // The capture knows its own application by process id, so equal ids are enough to put it
        // in front.
        if (c.own_front) t.workspace.front_pid = t.workspace.self_pid;
        t.accessibility.trusted = c.trusted;
        t.accessibility.selected = c.ax;
        t.workspace.front_bundle = c.bundle;
        // Without the hook the copy keys are still posted, but nothing answers them and the change
        // count stays as it was.
        if (c.copied) t.copies_on_key_up(*c.copied);

        grab_selection(t.app);

        EXPECT_EQ(t.lines(), c.lines) << c.name;
        EXPECT_EQ(t.popups(), c.popups) << c.name;
        EXPECT_EQ(t.keyboard.posted, c.posted) << c.name;
        switch (c.after) {
            case Pasteboard::untouched:
                EXPECT_TRUE(t.untouched()) << c.name;
                break;
            case Pasteboard::restored:
                // Exactly one clear and one write: a second restore, or a write of anything else,
                // would show here. The copy made by the hook goes through external_copy, which is
                // not recorded in ops.
                EXPECT_EQ(t.pasteboard.ops, (Lines{"clear", "write_items"})) << c.name;
                EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
                break;
        }
        // The trust check never prompts, and comes after the own-application test.
        EXPECT_EQ(t.accessibility.prompts, c.own_front ? std::vector<bool>{} : std::vector<bool>{false}) << c.name;
        // Both of these returns come before the wait for the modifier keys, so the fake clock must
        // not have moved.
        if (c.own_front || !c.trusted) {
            EXPECT_EQ(t.clock.elapsed_ms(), 0) << c.name << ": nothing waits";
        }
    }
}

// The paste-back goes only into the window that was in front when the
// shortcut was pressed; a pop-up without a captured text has none.
TEST(GrabSelection, NotesTheWindowTheTextWasTakenFrom) {
    // Three different ids, so the result tells which moment the window was read at: before this
    // capture, at the press, or after the waits had begun.
    constexpr std::uint64_t EARLIER = 0x100005, PRESSED_IN = 0x400001, LATER = 0x600007;
    struct Case {
        const char* name;
        std::optional<std::string> ax;
        std::optional<Items> copied;
        std::optional<std::uint64_t> noted;
    };
    // The last case captures no text, so the field must end up empty, neither keeping EARLIER nor
    // taking PRESSED_IN.
    const Case cases[] = {
        {"read through accessibility", "word", std::nullopt, PRESSED_IN},
        {"copied", std::nullopt, Items{{{{TEXT, "word"}}}}, PRESSED_IN},
        {"nothing captured: an earlier capture's window is forgotten", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        CaptureApp t;
        // Stands for an earlier capture, so a capture that leaves the field alone is caught as
        // well.
        t.app->capture_source->window = EARLIER;
        t.workspace.front_window_id = PRESSED_IN;
        t.accessibility.selected = c.ax;
        if (c.copied) t.copies_on_key_up(*c.copied);
        // Another window comes up while the capture waits for the keys.
        t.keyboard.flags = FLAG_SHIFT | FLAG_COMMAND;
        // The first sleep brings the other window to the front and releases the keys. When the
        // copy keys are posted, LATER is already in front, so the expected PRESSED_IN can be met
        // only by reading the window before the waits.
        t.clock.on_sleep = [&](std::chrono::nanoseconds) {
            std::lock_guard lock(t.workspace.mutex);
            t.workspace.front_window_id = LATER;
            t.keyboard.flags = 0;
        };
        grab_selection(t.app);
        EXPECT_EQ(t.app->capture_source->window, c.noted) << c.name;
    }
}

TEST(GrabSelection, AsksTheFocusedElementWithinAThirdOfASecond) {
    CaptureApp t;
    t.accessibility.selected = "x";
    grab_selection(t.app);
    // The fake keeps the timeout it was handed, so the bound is checked without any time passing.
    EXPECT_EQ(t.accessibility.last_timeout, 300ms);
}

// The logged time is the wait for the modifiers plus the 30 ms of the key presses: released at 250
// gives 280, at 590 gives 620. The wait ends at 600 ms at the latest, and the reading made at that
// moment still counts, so a release at 600 logs true and one at 610 logs false, both with ms=630.
// Modifiers that are still held do not stop the capture; the copy keys are posted all the same.
TEST(GrabSelection, WaitsForTheModifiersUpToTheLimitAndTheLastReadingCounts) {
    struct Case {
        const char* name;
        std::uint64_t held;
        std::optional<long long> released_at;  // ms on the clock; none: held throughout
        std::string line;
    };
    const std::string prefix = "grab: org.example.Editor via=copy modifiers_released=";
    const Case cases[] = {
        {"nothing held", 0, std::nullopt, prefix + "true clipboard_changed=true chars=4 ms=30"},
        {"Caps Lock does not count", FLAG_CAPS_LOCK, std::nullopt,
         prefix + "true clipboard_changed=true chars=4 ms=30"},
        {"released during the wait", FLAG_COMMAND | FLAG_SHIFT, 250,
         prefix + "true clipboard_changed=true chars=4 ms=280"},
        {"released at the last poll before the limit", FLAG_OPTION, 590,
         prefix + "true clipboard_changed=true chars=4 ms=620"},
        {"released at the poll that reaches the limit", FLAG_CONTROL, 600,
         prefix + "true clipboard_changed=true chars=4 ms=630"},
        {"released just after the limit", FLAG_CONTROL, 610, prefix + "false clipboard_changed=true chars=4 ms=630"},
        {"held throughout: the capture goes on", FLAG_COMMAND, std::nullopt,
         prefix + "false clipboard_changed=true chars=4 ms=630"},
    };
    for (const auto& c : cases) {
        CaptureApp t;
        t.keyboard.flags = c.held;
        if (c.released_at)
            t.clock.on_sleep = [&t, at = *c.released_at](auto) {
                // The case at 600 relies on the clock having advanced before this hook runs: the
                // sleep that reaches 600 must clear the flags in time for the last reading.
                if (t.clock.elapsed_ms() >= at) t.keyboard.flags = 0;
            };
        // Each case gets the same four-character copy on the key up, so the lines differ only in
        // the modifier result and the time.
        t.copies_on_key_up({{{{TEXT, "copy"}}}});
        grab_selection(t.app);
        EXPECT_EQ(t.lines(), Lines{c.line}) << c.name;
        EXPECT_EQ(t.keyboard.posted, COPY_KEYS) << c.name;
    }
}

// With nothing held, the key presses end at 30 ms and the wait for a change lasts 800 ms more, so
// 830 is the time of the last reading. A copy that lands just before that reading is taken and the
// user's pasteboard restored; one that lands just after it goes unnoticed.
TEST(GrabSelection, SeesAPasteboardChangeUpToTheLastReadingOnly) {
    struct Case {
        const char* name;
        long long copy_at;  // ms on the clock (the wait starts at 30, after the key press)
        bool after_the_reading_at_that_time;
        std::string line;
        Lines popups;
        Items pasteboard_after;
    };
    const std::string prefix = "grab: org.example.Editor via=copy modifiers_released=true ";
    const Items copied{{{{TEXT, "late"}}}};
    const Case cases[] = {
        // clang-format off
        {"during the wait", 400, false, prefix + "clipboard_changed=true chars=4 ms=400",
         {payload("late", PopupReason::grabbed)}, USERS_PASTEBOARD},
        {"at the poll that reaches the limit", 830, false, prefix + "clipboard_changed=true chars=4 ms=830",
         {payload("late", PopupReason::grabbed)}, USERS_PASTEBOARD},
        // clang-format on
        // Not seen, so nothing is restored and the copy stays where it landed.
        {"right after the last reading",
         830,
         true,
         prefix + "clipboard_changed=false chars=0 ms=830",
         {payload("", PopupReason::noSelection)},
         copied},
    };
    for (const auto& c : cases) {
        CaptureApp t;
        bool copied_once = false;
        auto copy_now = [&] {
            // The hooks fire many times in one capture, and the copy has to happen once, at the
            // first call at or after copy_at. The flag is set before external_copy so that a hook
            // called from within the copy would return at once.
            if (copied_once || t.clock.elapsed_ms() < c.copy_at) return;
            copied_once = true;
            t.pasteboard.external_copy(copied);
        };
        // The choice of hook sets the order at equal times. on_sleep copies before the reading
        // that follows the sleep, so that reading sees the change; on_change_count copies once the
        // count for the current reading is already taken, so only a later reading could see it,
        // and at 830 there is none.
        if (c.after_the_reading_at_that_time)
            t.pasteboard.on_change_count = [&](std::int64_t) { copy_now(); };
        else
            t.clock.on_sleep = [&](auto) { copy_now(); };
        grab_selection(t.app);
        EXPECT_TRUE(copied_once) << c.name;
        EXPECT_EQ(t.lines(), Lines{c.line}) << c.name;
        EXPECT_EQ(t.popups(), c.popups) << c.name;
        EXPECT_EQ(t.pasteboard.items, c.pasteboard_after) << c.name;
    }
}

TEST(GrabSelection, TwoCapturesSideBySideEachPutBackWhatTheySaved) {
    // The second press comes while the first capture waits for its copy: the
    // first saved the user's pasteboard, the second saves the first one's copy.
    CaptureApp t;
    std::thread second;
    int key_ups = 0;
    // The second capture runs from start to end inside the first one's key up. It saves "first",
    // copies "second" and puts "first" back; then the first capture goes on, reads "first" and
    // puts the user's items back. The counter goes up before the thread starts, so the nested key
    // up takes the other branch.
    t.keyboard.on_post = [&](std::uint16_t key, bool down) {
        if (key != KEY_C || down) return;
        if (++key_ups == 1) {
            t.pasteboard.external_copy({{{{TEXT, "first"}}}});
            second = std::thread([&] { grab_selection(t.app); });
            // Joining here fixes the order of the two captures and keeps the shared counter and
            // fakes in use by one thread at a time.
            second.join();
        } else {
            t.pasteboard.external_copy({{{{TEXT, "second"}}}});
        }
    };
    grab_selection(t.app);
    t.shell.drain();  // the second capture's pop-up work, queued from its thread
    // The first capture's pop-up opens inside its call, the second's when the queue is drained.
    EXPECT_EQ(t.popups(), (Lines{payload("first", PopupReason::grabbed), payload("second", PopupReason::grabbed)}));
    const Lines lines = t.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Times are not compared, because both captures share one clock and the first one's time
    // includes the pauses of the second.
    for (const auto& line : lines) EXPECT_TRUE(line.find("clipboard_changed=true chars=") != std::string::npos) << line;
    EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD);
}

TEST(GrabSelection, TheFrontApplicationsIdentifierTakesABoundedPartOfItsLine) {
    // Each round adds 999 letters and a line break. The expected text of letters alone holds only
    // while LOG_TEXT_MAX_CHARS is at most 999, as the cut then comes before the first break.
    std::string flood;
    while (flood.size() < (16u << 20)) flood += std::string(999, 'w') + "\n";
    std::string hangul;
    for (int i = 0; i < 300; ++i) hangul += "가";
    std::string exactly;
    for (std::size_t i = 0; i < LOG_TEXT_MAX_CHARS; ++i) exactly += "é";
    struct Case {
        const char* name;
        std::string identifier;
        std::string logged;  // what stands in the line for it
    };
    // The bound counts characters. A Hangul syllable takes 3 bytes in UTF-8, so the expected cut
    // is at 3 * LOG_TEXT_MAX_CHARS bytes and never inside a syllable. The text of "é" takes 2
    // bytes for each character and must stay whole, which a bound on bytes would not allow. Each
    // line break becomes one U+FFFD and counts as one character.
    const Case cases[] = {
        {"a 16 MiB window class with line breaks", flood, std::string(LOG_TEXT_MAX_CHARS, 'w')},
        {"line breaks become visible before the cut", std::string(300, '\n'),
         [] {
             std::string replaced;
             for (std::size_t i = 0; i < LOG_TEXT_MAX_CHARS; ++i) replaced += "\uFFFD";
             return replaced;
         }()},
        {"300 Hangul syllables: cut between two of them", hangul, hangul.substr(0, 3 * LOG_TEXT_MAX_CHARS)},
        {"exactly the bound stays whole", exactly, exactly},
        {"an ordinary identifier", "org.gnome.TextEditor", "org.gnome.TextEditor"},
    };
    for (const auto& c : cases) {
        CaptureApp t;
        t.accessibility.selected = "word";
        t.workspace.front_bundle = c.identifier;
        grab_selection(t.app);
        grab_selection(t.app);
        EXPECT_EQ(t.lines(), (Lines{"grab: " + c.logged + " via=ax ok chars=4 ms=0",
                                    "grab: " + c.logged + " via=ax ok chars=4 ms=0"}))
            << c.name;
        // The size covers both lines of the two captures, so neither may carry the long
        // identifier.
        EXPECT_LT(std::filesystem::file_size(t.shell.log_dir / DIAGNOSTICS_FILE_NAME), 4096u) << c.name;
    }
}

// finish_clipboard_work has already returned when the capture starts. The capture then posts no
// keys, so the hook never copies, and it opens no pop-up either.
TEST(GrabSelection, OnceTheApplicationEndsNoCopyReplacesWhatTheUserHas) {
    CaptureApp t;
    t.copies_on_key_up({{{{TEXT, "copied"}}}});
    finish_clipboard_work(t.app, 0ms);
    grab_selection(t.app);
    EXPECT_TRUE(t.keyboard.posted.empty());
    EXPECT_TRUE(t.untouched());
    EXPECT_TRUE(t.popups().empty());
}

TEST(GrabSelection, ACaptureUnderWayAtTheEndHasPutThePasteboardBackWhenTheEndGoesOn) {
    CaptureApp t;
    // The end comes while the copy wait runs, on the main thread.
    std::jthread end;
    // Written by the ending thread and read by the test only after that thread has been joined.
    Items at_end;  // when the end goes on
    t.copies_on_key_up({{{{TEXT, "copied"}}}});
    t.keyboard.on_post = [&](std::uint16_t key, bool down) {
        if (key != KEY_C || down) return;
        t.pasteboard.external_copy({{{{TEXT, "copied"}}}});
        // The end starts after the copy has landed and before the capture has restored anything.
        // The hook returns only once clipboard_work_ending answers true, so the capture surely
        // goes on while the end is waiting; at_end is then taken as soon as finish_clipboard_work
        // returns, well within its 30 s if the capture finishes.
        end = std::jthread([&] {
            finish_clipboard_work(t.app, 30s);
            at_end = t.pasteboard.contents();
        });
        // The end waits for the capture.
        while (!clipboard_work_ending(t.app)) std::this_thread::sleep_for(1ms);
    };
    grab_selection(t.app);
    // Assigning an empty jthread joins the running one, so at_end is complete before it is read
    // below.
    end = {};
    EXPECT_EQ(at_end, USERS_PASTEBOARD);
    EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD);
    EXPECT_EQ(t.pasteboard.ops, (Lines{"clear", "write_items"}));
    // A capture that was already under way still delivers its text, although the end had begun.
    EXPECT_EQ(t.popups(), (Lines{payload("copied", PopupReason::grabbed)}));
}

}  // namespace
}  // namespace lumeran
