/*
 * Drives the paste-back from start to end against fakes for the keyboard, pasteboard, shell,
 * workspace and clock. The worker waits for the accepting keys, saves the pasteboard, writes the
 * text, hides the pop-up and the application, checks the source window, posts V and puts the saved
 * contents back unless someone else has copied. Hooks on the clock's sleeps, posted keys and
 * pasteboard polls change the world in the middle of that path. The ReplaceSelection tests call
 * the worker directly, one test runs it on its real thread, and the last two cover the end of the
 * application.
 */
#include <pthread.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "fakes/test_app.h"
#include "capture/clipboard_work.h"
#include "capture/paste_back.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;
using Items = std::vector<SnapshotItem>;
using Lines = std::vector<std::string>;
using Posted = std::vector<testing::FakeKeyboard::Posted>;

const std::string TEXT = "text/plain", HTML = "text/html", TRANSIENT = "org.nspasteboard.TransientType";
const Items USERS_PASTEBOARD{{{{HTML, "<b>mine</b>"}, {TEXT, "mine"}}}};
const Posted PASTE_KEYS{{KEY_V, true}, {KEY_V, false}};

// Starts with the user's pasteboard filled and the pop-up showing, and records the state at the
// moment V goes down, before the restore can hide it. A test that sets its own on_post replaces
// this hook, and at_paste then keeps its defaults unless that test fills it.
struct PasteApp : testing::TestApp {
    PasteApp() {
        pasteboard.items = USERS_PASTEBOARD;
        shell.window("popup")->visible = true;
        keyboard.on_post = [this](std::uint16_t key, bool down) {
            if (key == KEY_V && down)
                at_paste = At{clock.elapsed_ms(), pasteboard.contents(), shell.take_log(), generation(), lines()};
        };
    }
    // Reads the diagnostics file and cuts each line after its first space, so tests compare only
    // what follows the leading field. A line without a space stays whole, as npos + 1 is 0, and a
    // file that cannot be opened gives no lines.
    Lines lines() {
        std::ifstream in(shell.log_dir / DIAGNOSTICS_FILE_NAME);
        Lines out;
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    // What held when Control+V went out.
    struct At {
        long long ms = -1;
        Items pasteboard;
        Lines shell_log;
        std::uint64_t generation = 0;
        Lines lines;
    } at_paste;
};

TEST(ReplaceSelection, WritesHidesPastesThenPutsThePasteboardBack) {
    PasteApp t;
    replace_selection_worker(t.app, "다섯글자요");

    // With no key held the worker reaches the paste 120 ms in; the later tables add to this base.
    EXPECT_EQ(t.at_paste.ms, 120);
    // The text, marked transient, is what gets pasted.
    EXPECT_EQ(t.at_paste.pasteboard, (Items{{{{TEXT, "다섯글자요"}, {TRANSIENT, ""}}}}));
    // The pop-up first, then the application, so the other one is in front again.
    EXPECT_EQ(t.at_paste.shell_log, (Lines{"hide popup", "hide_application"}));
    // A rewrite still streaming ends at its next piece.
    EXPECT_EQ(t.at_paste.generation, 1u);
    // The line is already in the file when V goes down. It counts characters: five syllables, not
    // their 15 UTF-8 bytes.
    EXPECT_EQ(t.at_paste.lines, (Lines{"replace: org.example.Editor chars=5"}));
    EXPECT_EQ(t.keyboard.posted, PASTE_KEYS);

    // Nobody wrote during the 700 ms: the user's pasteboard is back, the text is gone.
    EXPECT_EQ(t.clock.elapsed_ms(), 120 + 30 + 700);
    EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD);
    EXPECT_EQ(t.pasteboard.ops, (Lines{"clear", "write_text transient", "clear", "write_items"}));
    EXPECT_EQ(t.lines(), (Lines{"replace: org.example.Editor chars=5"}));
}

TEST(ReplaceSelection, WaitsUpToOneSecondForTheAcceptingKeysToBeLetGo) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> key;
        std::uint64_t flags = 0;
        std::optional<long long> released_at;  // none: held throughout
        long long paste_at;
    };
    // The 120 ms run once the keys are up or the key wait of 1000 ms is over: released at 300
    // gives 420, at 1000 gives 1120. A modifier delays the paste no further, but a Return still
    // down then puts it off until the release at 2000, or by 10 s at most: 1120 + 10000 = 11120.
    const Case cases[] = {
        {"nothing held", std::nullopt, 0, std::nullopt, 120},
        {"Return held for 300 ms", KEY_RETURN, 0, 300, 420},
        {"keypad Enter held for 300 ms", KEY_KEYPAD_ENTER, 0, 300, 420},
        {"Shift held", std::nullopt, FLAG_SHIFT, 300, 420},
        {"Control held", std::nullopt, FLAG_CONTROL, 300, 420},
        {"Option held", std::nullopt, FLAG_OPTION, 300, 420},
        {"Command held", std::nullopt, FLAG_COMMAND, 300, 420},
        {"Return with Command", KEY_RETURN, FLAG_COMMAND, 300, 420},
        {"Caps Lock on does not hold it", std::nullopt, FLAG_CAPS_LOCK, std::nullopt, 120},
        {"another key does not hold it", KEY_C, 0, std::nullopt, 120},
        {"released at the limit", KEY_RETURN, 0, 1000, 1120},
        {"Return held for 2 s: the paste waits for its release", KEY_RETURN, 0, 2000, 2000},
        {"keypad Enter held for 2 s", KEY_KEYPAD_ENTER, 0, 2000, 2000},
        {"Return stuck down: the paste goes after the hold's limit", KEY_RETURN, 0, std::nullopt, 11120},
        {"Shift held for 2 s", std::nullopt, FLAG_SHIFT, std::nullopt, 1120},
    };
    for (const auto& c : cases) {
        PasteApp t;
        if (c.key) t.keyboard.press(*c.key);
        t.keyboard.flags = c.flags;
        // Without a release time no hook is set, so the key or modifier stays down for the whole
        // run.
        if (c.released_at)
            t.clock.on_sleep = [&t, &c](auto) {
                if (t.clock.elapsed_ms() < *c.released_at) return;
                if (c.key) t.keyboard.release(*c.key);
                t.keyboard.flags = 0;
            };
        replace_selection_worker(t.app, "text");
        EXPECT_EQ(t.at_paste.ms, c.paste_at) << c.name;
        EXPECT_EQ(t.keyboard.posted, PASTE_KEYS) << c.name;
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
    }
}

TEST(ReplaceSelection, AReturnHeldPastTheKeyWaitRepeatsIntoNoWindow) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> key;
        std::uint64_t flags = 0;
        long long released_at;
        bool keyboard_free = true;
        Lines holds;  // the shell's log at each hold and release
        long long paste_at;
    };
    // With Return held to 2000, the hold begins before the shell has logged anything and its
    // release comes after both hides, so the repeats in between reach no window. When another
    // client has the keyboard, the attempt shows once without a release, and the paste goes at
    // 1120 without waiting for the key.
    const Case cases[] = {
        {"Return held for 2 s: held from before the hides to its release",
         KEY_RETURN,
         0,
         2000,
         true,
         {"hold: ", "release: hide popup,hide_application"},
         2000},
        {"let go within the key wait: nothing held", KEY_RETURN, 0, 300, true, {}, 420},
        {"Shift held for 2 s types nothing: nothing held", std::nullopt, FLAG_SHIFT, 2000, true, {}, 1120},
        {"the keyboard taken by another client: the paste goes on", KEY_RETURN, 0, 2000, false, {"hold: "}, 1120},
    };
    for (const auto& c : cases) {
        PasteApp t;
        if (c.key) t.keyboard.press(*c.key);
        t.keyboard.flags = c.flags;
        t.keyboard.keyboard_free = c.keyboard_free;
        Lines holds;
        std::string shown;  // the shell's log so far, joined
        // Each entry carries what the shell had logged by then, which puts the order of events in
        // two separate fakes into one comparable line.
        t.keyboard.on_hold = [&](bool hold) {
            for (const auto& line : t.shell.take_log()) shown += (shown.empty() ? "" : ",") + line;
            holds.push_back(std::string(hold ? "hold: " : "release: ") + shown);
        };
        // Starts as true so that the check after the run fails if V never goes down.
        bool held_at_paste = true;
        t.keyboard.on_post = [&](std::uint16_t key, bool down) {
            if (key == KEY_V && down) {
                t.at_paste.ms = t.clock.elapsed_ms();
                held_at_paste = t.keyboard.holding;
            }
        };
        t.clock.on_sleep = [&t, &c](auto) {
            if (t.clock.elapsed_ms() < c.released_at) return;
            if (c.key) t.keyboard.release(*c.key);
            t.keyboard.flags = 0;
        };
        replace_selection_worker(t.app, "text");
        EXPECT_EQ(holds, c.holds) << c.name;
        EXPECT_EQ(t.at_paste.ms, c.paste_at) << c.name;
        // The hold must be over before V goes out, and must not outlast the worker.
        EXPECT_FALSE(held_at_paste) << c.name;
        EXPECT_FALSE(t.keyboard.holding) << c.name;
        EXPECT_EQ(t.keyboard.posted, PASTE_KEYS) << c.name;
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
    }
}

TEST(ReplaceSelection, SavesThePasteboardAsTheUserLeftItAfterTheKeyWait) {
    PasteApp t;
    t.keyboard.press(KEY_RETURN);
    const Items copied_meanwhile{{{{TEXT, "copied while Return was down"}}}};
    t.clock.on_sleep = [&](auto) {
        // The equality relies on a sleep of the key wait landing on exactly 200; if none did, no
        // copy would be made and the last check would fail.
        if (t.clock.elapsed_ms() == 200) t.pasteboard.external_copy(copied_meanwhile);
        if (t.clock.elapsed_ms() >= 300) t.keyboard.release(KEY_RETURN);
    };
    replace_selection_worker(t.app, "text");
    EXPECT_EQ(t.pasteboard.items, copied_meanwhile);
}

TEST(ReplaceSelection, RestoresOnlyWhenNobodyWroteSinceItsOwnWrite) {
    struct Case {
        const char* name;
        Items before;
        // ms on the clock, between the paste and the decision: the key-up pause ends
        // at 150, the 700 ms at 850
        std::optional<long long> other_copy_at;
        Items after;
        Lines ops;
    };
    const Items theirs{{{{TEXT, "copied by the user"}}}};
    // When someone else has written, the operations stop after the worker's own clear and write,
    // so the newer copy stays. When there is nothing to put back, the restore is a clear without
    // write_items; contents of only a private type count as nothing.
    const Case cases[] = {
        {"undisturbed",
         USERS_PASTEBOARD,
         std::nullopt,
         USERS_PASTEBOARD,
         {"clear", "write_text transient", "clear", "write_items"}},
        {"the user copies right after the paste", USERS_PASTEBOARD, 150, theirs, {"clear", "write_text transient"}},
        {"the user copies during the 700 ms", USERS_PASTEBOARD, 850, theirs, {"clear", "write_text transient"}},
        {"nothing saved before: empty after", {}, std::nullopt, {}, {"clear", "write_text transient", "clear"}},
        {"only private types before: empty after",
         {{{{"application/x-private", "p"}}}},
         std::nullopt,
         {},
         {"clear", "write_text transient", "clear"}},
    };
    for (const auto& c : cases) {
        PasteApp t;
        t.pasteboard.items = c.before;
        if (c.other_copy_at)
            t.clock.on_sleep = [&, copied = false](auto) mutable {
                if (copied || t.clock.elapsed_ms() < *c.other_copy_at) return;
                copied = true;
                t.pasteboard.external_copy(theirs);
            };
        replace_selection_worker(t.app, "text");
        EXPECT_EQ(t.pasteboard.items, c.after) << c.name;
        EXPECT_EQ(t.pasteboard.ops, c.ops) << c.name;
    }
}

// The restore falls at the later of 850 and the time the text is asked for, but no later than
// 5150: asked for at 150 gives 850, at 1150 gives 1150, and never gives 150 + 5000. Restoring at
// 850 regardless would make a busy application paste the user's old contents.
TEST(ReplaceSelection, ThePasteboardComesBackOnceThePastedTextIsAskedForOrAtTheLimit) {
    struct Case {
        const char* name;
        std::optional<long long> asked_at;  // ms on the clock; none: never
        long long restored_at;
    };
    // The paste key goes down at 120 and its key-up pause ends at 150.
    const Case cases[] = {
        {"asked for at once: the 700 ms still hold", 150, 850},
        {"asked for at the end of the 700 ms", 850, 850},
        {"an application busy for 1 s after the key", 1150, 1150},
        {"an application busy for 2 s after the key", 2150, 2150},
        {"asked for just before the limit", 5140, 5140},
        {"never asked for: back at 5 s after the key", std::nullopt, 5150},
    };
    for (const auto& c : cases) {
        PasteApp t;
        std::optional<Items> when_asked;
        // Answers whether the pasted text has been asked for; the first poll that says yes keeps
        // what the pasteboard held at that moment.
        t.pasteboard.taken_when = [&] {
            const bool asked = c.asked_at && t.clock.elapsed_ms() >= *c.asked_at;
            if (asked && !when_asked) when_asked = t.pasteboard.contents();
            return asked;
        };
        replace_selection_worker(t.app, "text");
        EXPECT_EQ(t.clock.elapsed_ms(), c.restored_at) << c.name;
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
        // Whoever asked got the pasted text, not the user's pasteboard.
        if (c.asked_at) EXPECT_EQ(when_asked, (Items{{{{TEXT, "text"}, {TRANSIENT, ""}}}})) << c.name;
    }
}

TEST(ReplaceSelection, AClipboardManagersCopyOfThePastedTextIsNoNewerCopy) {
    struct Case {
        const char* name;
        Items copied;  // put on the pasteboard by another client right after the paste
        Items after;
    };
    // The plain text decides. The same text with an HTML type added still counts as the pasted one
    // and gives way to the user's contents, while a longer text that merely begins with it, or a
    // picture without text, is a newer copy and stays.
    const Case cases[] = {
        {"a manager takes the pasted text over", {{{{TEXT, "pasted"}}}}, USERS_PASTEBOARD},
        {"a manager keeps more types of it", {{{{HTML, "<p>pasted</p>"}, {TEXT, "pasted"}}}}, USERS_PASTEBOARD},
        {"the user copies another text", {{{{TEXT, "pasted, and more"}}}}, {{{{TEXT, "pasted, and more"}}}}},
        {"the user copies a picture", {{{{"image/png", "png"}}}}, {{{{"image/png", "png"}}}}},
    };
    for (const auto& c : cases) {
        PasteApp t;
        t.keyboard.on_post = [&](std::uint16_t key, bool down) {
            if (key == KEY_V && !down) t.pasteboard.external_copy(c.copied);
        };
        replace_selection_worker(t.app, "pasted");
        EXPECT_EQ(t.pasteboard.items, c.after) << c.name;
    }
}

TEST(ReplaceSelection, PastesWhateverItGotWhereverIsInFront) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> front;
        std::string line;
        bool popup_hide_fails = false;
    };
    // An unknown application, an empty text or a failed hide cancels neither the paste nor the
    // restore.
    const Case cases[] = {
        {"no application in front", "hello", std::nullopt, "replace: unknown chars=5"},
        {"empty text is written and pasted too", "", "org.example.Editor", "replace: org.example.Editor chars=0"},
        {"blanks counted", " a b ", "org.example.Editor", "replace: org.example.Editor chars=5"},
        {"a pop-up that fails to hide does not stop it", "x", "org.example.Editor",
         "replace: org.example.Editor chars=1", true},
    };
    for (const auto& c : cases) {
        PasteApp t;
        t.workspace.front_bundle = c.front;
        t.shell.fail_hide = c.popup_hide_fails;
        replace_selection_worker(t.app, c.text);
        EXPECT_EQ(t.at_paste.pasteboard, (Items{{{{TEXT, c.text}, {TRANSIENT, ""}}}})) << c.name;
        EXPECT_EQ(t.lines(), Lines{c.line}) << c.name;
        EXPECT_EQ(t.keyboard.posted, PASTE_KEYS) << c.name;
        EXPECT_EQ(t.generation(), 1u) << c.name;
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
    }
}

// The window the text was captured from must be in front again before the
// paste key; else the key would land in whatever took its place.
TEST(ReplaceSelection, PastesOnlyIntoTheWindowTheTextCameFrom) {
    constexpr std::uint64_t SOURCE = 0x400001, OTHER = 0x600007;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> source;  // noted by the capture
        std::optional<std::uint64_t> front;   // in front after the hides
        long long back_after_ms;              // the source is in front again this long after the pause; -1 never
        bool source_shown;
        bool pasted;
        long long paste_ms;
        std::string line;
    };
    // The wait for the source window starts at 120: back 200 ms later, it gets V at 320, while 510
    // ms is too late. When the wait fails, the list of shown windows picks the logged reason:
    // closed if the source is missing from it, otherwise another window in front. With no source
    // noted, V goes at 120 although OTHER is in front.
    const Case cases[] = {
        {"the source is in front again", SOURCE, SOURCE, 0, true, true, 120, "replace: org.example.Editor chars=3"},
        {"the window manager brings it back a little later", SOURCE, OTHER, 200, true, true, 320,
         "replace: org.example.Editor chars=3"},
        {"closed, and another application took the front", SOURCE, OTHER, -1, false, false, -1,
         "replace: org.example.Editor chars=3 not pasted: the window it was taken from is closed"},
        {"closed, and nothing in front", SOURCE, std::nullopt, -1, false, false, -1,
         "replace: unknown chars=3 not pasted: the window it was taken from is closed"},
        {"still open, but another window is in front", SOURCE, OTHER, -1, true, false, -1,
         "replace: org.example.Editor chars=3 not pasted: another window is in front"},
        {"back only after the limit", SOURCE, OTHER, 510, true, false, -1,
         "replace: org.example.Editor chars=3 not pasted: another window is in front"},
        {"nothing known of the source: pasted wherever is in front", std::nullopt, OTHER, -1, true, true, 120,
         "replace: org.example.Editor chars=3"},
    };
    for (const auto& c : cases) {
        PasteApp t;
        t.app->capture_source->window = c.source;
        t.workspace.front_window_id = c.front;
        t.workspace.shown_windows = {OTHER};
        if (c.source_shown) t.workspace.shown_windows.push_back(SOURCE);
        if (!c.front) t.workspace.front_bundle = std::nullopt;
        // Plays the window manager: SOURCE comes to the front at the first sleep that finds the
        // clock at 120 plus the case's delay. A delay of -1 leaves the front as it was.
        t.clock.on_sleep = [&](std::chrono::nanoseconds) {
            if (c.back_after_ms >= 0 && t.clock.elapsed_ms() >= 120 + c.back_after_ms) {
                std::lock_guard lock(t.workspace.mutex);
                t.workspace.front_window_id = SOURCE;
            }
        };
        // Takes out earlier entries, so the log compared at the end begins with the hides.
        t.shell.take_log();
        replace_selection_worker(t.app, "새 글");
        EXPECT_EQ(t.lines(), Lines{c.line}) << c.name;
        if (c.pasted) {
            EXPECT_EQ(t.keyboard.posted, PASTE_KEYS) << c.name;
            EXPECT_EQ(t.at_paste.ms, c.paste_ms) << c.name;
            EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD) << c.name;
            continue;
        }
        // No key at all, so nothing reaches another window.
        EXPECT_TRUE(t.keyboard.posted.empty()) << c.name;
        // The rewrite stays on the pasteboard as a typed text's copy does:
        // without the transient mark, and the user's contents are not put back.
        EXPECT_EQ(t.pasteboard.items, (Items{{{{TEXT, "새 글"}}}})) << c.name;
        // The transient write comes before the window check, so the text has to be written again
        // without the mark.
        EXPECT_EQ(t.pasteboard.ops, (Lines{"clear", "write_text transient", "clear", "write_text"})) << c.name;
        // The pop-up comes back and tells the page.
        EXPECT_EQ(t.shell.take_log(),
                  (Lines{"hide popup", "hide_application", "emit popup:copied null", "show popup", "focus popup"}))
            << c.name;
        EXPECT_TRUE(t.shell.window("popup")->visible) << c.name;
    }
}

TEST(StartReplaceThread, RunsThePasteBackOnADetachedThreadOfItsOwn) {
    PasteApp t;
    std::thread::id worker;
    std::size_t stack = 0;
    // The worker stores its id and stack size before it sets this flag, and the test reads them
    // only after seeing it set, so those two plain variables need no lock.
    std::atomic<bool> done{false};
    t.keyboard.on_post = [&](std::uint16_t key, bool down) {
        if (key != KEY_V) return;
        if (down) {
            worker = std::this_thread::get_id();
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
            }
        } else {
            // V's key-up is not the end of the worker, which still has the pasteboard to restore;
            // the loop below therefore waits for the handle count as well.
            done = true;
        }
    };
    const long uses_before = t.app.use_count();
    ASSERT_TRUE(start_replace_thread(t.app, "붙여넣을 글"));
    // The hides reach this thread, the fake's main thread, through its queue.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(done && t.app.use_count() == uses_before) && std::chrono::steady_clock::now() < deadline) {
        // Without this the hides queued by the worker would not run, as they wait for this thread.
        t.shell.drain();
        std::this_thread::sleep_for(1ms);
    }
    t.shell.drain();
    ASSERT_TRUE(done);
    EXPECT_NE(worker, std::this_thread::get_id());
    // At least 2 MiB: the C library may hand a thread a larger stack left by an earlier one.
    EXPECT_GE(stack, 2u << 20);
    // Five syllables and a blank make 6.
    EXPECT_EQ(t.lines(), Lines{"replace: org.example.Editor chars=6"});
    EXPECT_FALSE(t.shell.window("popup")->visible);
    // The thread dropped its clone of the handle when it ended.
    EXPECT_EQ(t.app.use_count(), uses_before);
}

TEST(ClipboardWork, AtTheEndWorkUnderWayFinishesOrIsRolledBack) {
    struct Case {
        const char* name;
        bool ends_in_time;
        Items after;
        Lines ops;
    };
    const Items transient{{{{TEXT, "rewrite"}, {TRANSIENT, ""}}}};
    // In the first case the simulated work ends without restoring, so the transient contents and
    // the empty operation list show that finishing wrote nothing itself. In the second, what the
    // first work saved comes back, not the transient contents saved by the second.
    const Case cases[] = {
        {"the work puts the pasteboard back itself", true, transient, {}},
        {"the work does not end in time: the oldest saved pasteboard comes back",
         false,
         USERS_PASTEBOARD,
         {"clear", "write_items"}},
    };
    for (const auto& c : cases) {
        PasteApp t;
        // An earlier paste-back's transient text saved by a later one: the
        // oldest saved pasteboard is the user's.
        const auto first = begin_clipboard_work(
            t.app, std::make_shared<const PasteboardSnapshot>(PasteboardSnapshot{USERS_PASTEBOARD}));
        const auto second =
            begin_clipboard_work(t.app, std::make_shared<const PasteboardSnapshot>(PasteboardSnapshot{transient}));
        t.pasteboard.items = transient;
        std::jthread worker;
        if (c.ends_in_time)
            worker = std::jthread([&] {
                std::this_thread::sleep_for(20ms);
                end_clipboard_work(t.app, second);
                end_clipboard_work(t.app, first);
            });
        // The worker thread sleeps in real time: 30 s leaves ample room for its 20 ms, while 50 ms
        // runs out because nobody ends the work.
        finish_clipboard_work(t.app, c.ends_in_time ? 30s : 50ms);
        // Assigning an empty jthread joins the old one, so the worker has finished before the
        // results are checked.
        worker = {};
        EXPECT_EQ(t.pasteboard.items, c.after) << c.name;
        EXPECT_EQ(t.pasteboard.ops, c.ops) << c.name;
        // Nothing new starts once the application ends.
        EXPECT_EQ(begin_clipboard_work(t.app, std::make_shared<const PasteboardSnapshot>()), 0u) << c.name;
    }
}

TEST(ClipboardWork, APasteBackDuringTheEndPastesNothingAndOneUnderWayStopsWaiting) {
    {
        PasteApp t;
        // From here on new work is refused, and the worker must notice that before it writes or
        // posts anything.
        finish_clipboard_work(t.app, 0ms);
        replace_selection_worker(t.app, "text");
        EXPECT_TRUE(t.keyboard.posted.empty());
        EXPECT_TRUE(t.pasteboard.ops.empty());
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD);
    }
    {
        // The application it pasted into never asks; the end comes at 2 s.
        PasteApp t;
        // Returning false keeps the worker waiting for the text to be asked for, which would
        // otherwise last until 5150. Setting the flag at 2000 must cut that wait short, with the
        // restore still done.
        t.pasteboard.taken_when = [&] {
            if (t.clock.elapsed_ms() >= 2000) {
                std::lock_guard lock(t.app->clipboard_work->mutex);
                t.app->clipboard_work->ending = true;
            }
            return false;
        };
        replace_selection_worker(t.app, "text");
        EXPECT_EQ(t.clock.elapsed_ms(), 2000);
        EXPECT_EQ(t.pasteboard.items, USERS_PASTEBOARD);
        // The worker has to close its own entry even when its wait is cut short, or the end would
        // still count it as work under way.
        EXPECT_TRUE(t.app->clipboard_work->open.empty());
    }
}

}  // namespace
}  // namespace lumeran
