/*
 * Sends page calls through app_invoke_handler against a TestApp full of fakes, then checks both
 * the settled answer and what the fakes recorded. The fakes keep ordered logs of window,
 * pasteboard and shortcut operations, so the tests can pin the order of steps as well as their
 * result, and the generation counter is read beside them. Failures are arranged by raising a fail
 * or refuse switch on a fake before the call goes out. The rewrite and paste-back tests involve
 * other holders of the application handle, so they wait until the handle is theirs alone before
 * the fakes are destroyed.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "fakes/test_app.h"
#include "rewrite/http_client.h"
#include "core/settings_access.h"
#include "capture/shortcut.h"

namespace lumeran {
namespace {

using nlohmann::json;
using testing::FakePageCall;
using Log = std::vector<std::string>;

// Dispatches one call on the test's (main) thread and returns it for inspection.
std::shared_ptr<FakePageCall> invoke(testing::TestApp& t, const std::string& command, json args = json::object()) {
    // Shared ownership lets the test read the answer after the handler, or a thread started by it,
    // has had the call.
    auto call = std::make_shared<FakePageCall>(command, std::move(args));
    app_invoke_handler(t.app, call);
    return call;
}

// What a call that must not have run anything may not have touched.
void expect_nothing_ran(testing::TestApp& t) {
    // take_log empties the log as it reads it, so this check also uses up the shell's record.
    EXPECT_TRUE(t.shell.take_log().empty());
    EXPECT_TRUE(t.pasteboard.ops.empty());
    EXPECT_TRUE(t.shortcuts.ops.empty());
    EXPECT_TRUE(t.accessibility.prompts.empty());
    // A fresh application starts at generation 0, and hide_popup and open_settings move it to 1
    // even when their window work fails.
    EXPECT_EQ(t.generation(), 0u);
}

// Reads the raw saved value, before any normalising. A store that does not open and a key that was
// never set both come back as nullopt.
std::optional<json> stored_shortcut(testing::TestApp& t) {
    auto store = open_settings_store(t.app);
    if (!store) return std::nullopt;
    return store.value()->get(SHORTCUT_KEY);
}

// Command names are matched byte for byte: a different case, a blank at either end, a hyphen for
// an underscore or a trailing newline is enough to miss.
TEST(Dispatch, NamesThatAreNoCommandAreRejectedWithTheirNameAndRunNothing) {
    const std::string names[] = {"Rewrite",    "hide_popup ",        " hide_popup",  "HIDE_POPUP", "",
                                 "hide-popup", "shell:event.listen", "open_setting", "copy_text\n"};
    for (const auto& name : names) {
        testing::TestApp t;
        // The arguments would satisfy copy_text, pause_shortcut and accessibility_status, so a
        // lenient match would get past argument checking and leave a trace in the fakes.
        auto call = invoke(t, name, json{{"text", "x"}, {"paused", true}, {"prompt", false}});
        // Checked before wait(), which shows that the rejection came from within the dispatch
        // itself and not later from another thread.
        ASSERT_TRUE(call->settled()) << name;
        EXPECT_FALSE(call->wait()) << name;
        EXPECT_EQ(call->value(), json(command_not_found_text(name))) << name;
        // The comparison above relies on the same helper that may build the message; this one
        // makes sure that the name is really part of the text.
        EXPECT_NE(call->value().get<std::string>().find(name), std::string::npos) << name;
        EXPECT_FALSE(is_app_command(name)) << name;
        expect_nothing_ran(t);
    }
}

TEST(Dispatch, KnowsExactlyTheTwelveCommands) {
    // Checks only that the listed names are known. That near misses are unknown is covered by the
    // is_app_command check in the test before this one.
    for (const char* name : {"rewrite", "copy_text", "hide_popup", "get_shortcut", "get_shortcut_error", "set_shortcut",
                             "open_settings", "reset_shortcut", "pause_shortcut", "replace_selection",
                             "accessibility_status", "open_accessibility_settings"})
        EXPECT_TRUE(is_app_command(name)) << name;
}

TEST(Dispatch, ArgumentsOfTheWrongShapeAreRejectedBeforeAnythingRuns) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // Covers a missing key, null, a wrong type, a key in the wrong case and arguments that are no
    // object at all. Nothing is coerced: 1 and "true" are not booleans, and 5 is not text.
    const Case cases[] = {
        {"copy_text", json::object(), "text"},
        {"copy_text", json{{"text", nullptr}}, "text"},
        {"copy_text", json{{"text", 5}}, "text"},
        {"copy_text", json{{"Text", "hello"}}, "text"},
        {"copy_text", json::array({"hello"}), "text"},
        {"copy_text", json("hello"), "text"},
        {"copy_text", json(nullptr), "text"},
        {"accessibility_status", json{{"prompt", "true"}}, "prompt"},
        {"accessibility_status", json{{"prompt", 1}}, "prompt"},
        {"accessibility_status", json{{"prompt", nullptr}}, "prompt"},
        {"set_shortcut", json::object(), "accelerator"},
        {"set_shortcut", json{{"accelerator", json::array()}}, "accelerator"},
        {"pause_shortcut", json{{"paused", 0}}, "paused"},
        {"pause_shortcut", json{{"paused", "false"}}, "paused"},
        {"replace_selection", json{{"text", nullptr}}, "text"},
        {"replace_selection", json{{"text", json::object()}}, "text"},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        auto call = invoke(t, c.command, c.args);
        ASSERT_TRUE(call->settled()) << c.command << " " << c.args.dump();
        EXPECT_FALSE(call->wait());
        ASSERT_TRUE(call->value().is_string());
        const auto text = call->value().get<std::string>();
        // The message must quote both the argument and the command. For pause_shortcut with
        // {"paused": 0} it has to contain `paused` and `pause_shortcut`, each in backticks.
        EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
        expect_nothing_ran(t);
        // A thread working for the call would hold its own copy of the handle, so a count of 1
        // means that the test's copy is the only one.
        EXPECT_EQ(t.app.use_count(), 1) << "no thread was started for " << c.command;
    }
}

TEST(Dispatch, ExtraArgumentKeysAndArgumentsOfCommandsWithoutAnyAreIgnored) {
    testing::TestApp t;
    // The "transient" key looks like an option but must have no effect: the last operation is
    // "write_text", not the "write_text transient" that a paste-back records.
    auto copy = invoke(t, "copy_text", json{{"text", "안녕하세요"}, {"text2", "other"}, {"transient", true}});
    EXPECT_TRUE(copy->wait());
    EXPECT_EQ(copy->value(), json(nullptr));
    ASSERT_FALSE(t.pasteboard.ops.empty());
    EXPECT_EQ(t.pasteboard.ops.back(), "write_text");
    EXPECT_EQ(t.pasteboard.read_text(SIZE_MAX), "안녕하세요");

    // These two commands take no arguments, so even values that are no objects pass. A string
    // under "paused" is refused by pause_shortcut but means nothing here.
    for (json args : {json("junk"), json::array({1, 2}), json(nullptr), json{{"paused", "x"}}}) {
        auto call = invoke(t, "get_shortcut", args);
        EXPECT_TRUE(call->wait()) << args.dump();
        // Nothing was saved in this application, so the answer is the default shortcut.
        EXPECT_EQ(call->value(), json("shift+super+Space"));
        auto hide = invoke(t, "hide_popup", args);
        EXPECT_TRUE(hide->wait()) << args.dump();
    }
}

TEST(Dispatch, SettlesEveryCallExactlyOnce) {
    testing::TestApp t;
    // The calls share one application and run in this order, so state carries over from one to the
    // next. The list mixes successes with a refused accelerator and an unknown command, because
    // both kinds of answer must come once. Entries written as {} pass null arguments, not an empty
    // object.
    const std::pair<const char*, json> calls[] = {
        {"copy_text", json{{"text", "a"}}},
        {"hide_popup", {}},
        {"get_shortcut", {}},
        {"set_shortcut", json{{"accelerator", "ctrl+alt+KeyK"}}},
        {"get_shortcut_error", {}},
        {"set_shortcut", json{{"accelerator", "nonsense"}}},
        {"open_settings", {}},
        {"reset_shortcut", {}},
        {"pause_shortcut", json{{"paused", true}}},
        {"accessibility_status", json{{"prompt", false}}},
        {"open_accessibility_settings", {}},
        {"nope", {}},
    };
    for (const auto& [name, args] : calls) {
        auto call = invoke(t, name, args);
        // Read without a wait, so these calls must have settled before invoke returned. The
        // rewrite call settles later and has its count checked in its own test.
        EXPECT_EQ(call->settle_count(), 1) << name;
    }
}

TEST(CopyText, WritesPlainTextWithoutTheTransientMark) {
    testing::TestApp t;
    // An image from elsewhere comes first, to show that the copy replaces the contents instead of
    // adding to them. The text is empty on purpose: it is still written and not treated as nothing
    // to copy.
    t.pasteboard.external_copy({SnapshotItem{{{"image/png", "PNG"}}}});
    auto call = invoke(t, "copy_text", json{{"text", ""}});
    EXPECT_TRUE(call->wait());
    // Only the text remains, without the mark that pasteboard managers skip.
    ASSERT_EQ(t.pasteboard.items.size(), 1u);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(t.pasteboard.items[0].entries, (std::vector<PasteboardEntry>{{"text/plain", ""}}));
}

TEST(AccessibilityStatus, AnswersTheTrustAndPassesThePromptFlag) {
    for (bool trusted : {false, true})
        for (bool prompt : {false, true}) {
            testing::TestApp t;
            t.accessibility.trusted = trusted;
            auto call = invoke(t, "accessibility_status", json{{"prompt", prompt}});
            EXPECT_TRUE(call->wait());
            EXPECT_EQ(call->value(), json(trusted));
            // The braces build a list with one element, so this checks both the flag passed on and
            // that the service was asked exactly once.
            EXPECT_EQ(t.accessibility.prompts, std::vector<bool>{prompt});
        }
}

TEST(OpenAccessibilitySettings, AnswersNullAndTouchesNothing) {
    testing::TestApp t;
    // The "prompt" argument belongs to accessibility_status. Here it is ignored, and
    // expect_nothing_ran confirms that no prompt was recorded.
    auto call = invoke(t, "open_accessibility_settings", json{{"prompt", true}});
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(call->value(), json(nullptr));
    expect_nothing_ran(t);
}

TEST(HidePopup, AdvancesTheGenerationHidesThePopupThenTheApplication) {
    // The hide is requested whether or not the pop-up is showing, so the log is the same in both
    // rounds.
    for (bool popup_visible : {true, false}) {
        testing::TestApp t;
        t.shell.window("popup")->visible = popup_visible;
        t.shell.window("settings")->visible = true;
        auto call = invoke(t, "hide_popup");
        EXPECT_TRUE(call->wait());
        EXPECT_EQ(call->value(), json(nullptr));
        EXPECT_EQ(t.generation(), 1u);
        EXPECT_EQ(t.shell.take_log(), (Log{"hide popup", "hide_application"}));
        // Hiding the application takes the settings window with it, although the log names only
        // the pop-up.
        EXPECT_FALSE(t.shell.window("settings")->visible);
    }
}

TEST(HidePopup, AFailedHideIsRejectedWithItsTextAndTheApplicationStays) {
    testing::TestApp t;
    t.shell.fail_hide = true;
    t.shell.window("settings")->visible = true;
    auto call = invoke(t, "hide_popup");
    EXPECT_FALSE(call->wait());
    EXPECT_EQ(call->value(), json("request failed"));
    // The generation moves on before the window is touched, so it counts even though the hide
    // failed.
    EXPECT_EQ(t.generation(), 1u);
    // A failed operation leaves no log entry, and the missing "hide_application" shows that the
    // command stopped there.
    EXPECT_TRUE(t.shell.take_log().empty());
    EXPECT_TRUE(t.shell.window("settings")->visible);
}

TEST(HidePopup, WithoutAPopupWindowStillHidesTheApplication) {
    testing::TestApp t;
    // A missing window is not a failure: its step is skipped and the rest still runs, in contrast
    // to a hide that fails.
    t.shell.remove_window("popup");
    auto call = invoke(t, "hide_popup");
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(t.generation(), 1u);
    EXPECT_EQ(t.shell.take_log(), (Log{"hide_application"}));
}

TEST(OpenSettings, HidesThePopupFirstThenShowsAndFocusesTheSettings) {
    testing::TestApp t;
    t.shell.window("popup")->visible = true;
    auto call = invoke(t, "open_settings");
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(call->value(), json(nullptr));
    EXPECT_EQ(t.generation(), 1u);
    // There is no "hide_application" here, unlike in hide_popup, since that would hide the
    // settings window as well.
    EXPECT_EQ(t.shell.take_log(), (Log{"hide popup", "show settings", "focus settings"}));
}

TEST(OpenSettings, StopsAtTheFirstFailedWindowOperation) {
    struct Case {
        const char* name;
        bool fail_hide, fail_show, fail_focus;
        Log log;
    };
    // Each log holds just the steps that succeeded before the failure. When show fails, for
    // example, only "hide popup" is there and focus is never tried.
    const Case cases[] = {
        {"hide fails", true, false, false, {}},
        {"show fails", false, true, false, {"hide popup"}},
        {"focus fails", false, false, true, {"hide popup", "show settings"}},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        t.shell.fail_hide = c.fail_hide;
        t.shell.fail_show = c.fail_show;
        t.shell.fail_focus = c.fail_focus;
        auto call = invoke(t, "open_settings");
        EXPECT_FALSE(call->wait()) << c.name;
        EXPECT_EQ(call->value(), json("request failed")) << c.name;
        EXPECT_EQ(t.shell.take_log(), c.log) << c.name;
        // The same in all three cases, as the generation advances before the first window
        // operation.
        EXPECT_EQ(t.generation(), 1u) << c.name;
    }
}

TEST(OpenSettings, WithoutWindowsAnswersNull) {
    // Passing false builds the application without its windows, so hiding, showing and focusing
    // have nothing to act on and the call still succeeds.
    testing::TestApp t(false);
    auto call = invoke(t, "open_settings");
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(t.generation(), 1u);
}

TEST(GetShortcut, AnswersTheSavedShortcutNormalisedOrTheDefault) {
    struct Case {
        const char* name;
        std::optional<json> stored;
        const char* expected;
    };
    // "cmd + Shift + t" shows the normalising: blanks go, cmd becomes super, the modifiers take a
    // fixed order and t becomes KeyT. Text without a key, or a value that is no string, falls back
    // to the default instead of failing the call.
    const Case cases[] = {
        {"nothing stored", std::nullopt, "shift+super+Space"},
        {"normalised text", json("control+alt+KeyK"), "control+alt+KeyK"},
        {"other spelling", json("cmd + Shift + t"), "shift+super+KeyT"},
        {"not a shortcut", json("shift+"), "shift+super+Space"},
        {"not a string", json(7), "shift+super+Space"},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        if (c.stored) open_settings_store(t.app).value()->set(SHORTCUT_KEY, *c.stored);
        auto call = invoke(t, "get_shortcut");
        EXPECT_TRUE(call->wait()) << c.name;
        EXPECT_EQ(call->value(), json(c.expected)) << c.name;
        // Reading must not register anything, whichever value was found.
        EXPECT_TRUE(t.shortcuts.ops.empty()) << c.name;
        EXPECT_EQ(stored_shortcut(t), c.stored) << c.name << ": nothing is written back";
    }
}

TEST(SetShortcut, RegistersSavesAndAnswersTheNormalisedText) {
    testing::TestApp t;
    auto call = invoke(t, "set_shortcut", json{{"accelerator", "ctrl + option + 1"}});
    EXPECT_TRUE(call->wait());
    // The blanks are dropped, ctrl becomes control, option becomes alt and 1 becomes Digit1. The
    // same text is answered and saved, so the page and the store agree.
    EXPECT_EQ(call->value(), json("control+alt+Digit1"));
    EXPECT_EQ(t.shortcuts.registered, (std::vector<Shortcut>{{.control = true, .alt = true, .key = "Digit1"}}));
    EXPECT_EQ(stored_shortcut(t), json("control+alt+Digit1"));
    // Saved at once, not only after the delayed save.
    EXPECT_TRUE(std::filesystem::exists(t.shell.data_dir / SETTINGS_FILE_NAME));
}

TEST(SetShortcut, RefusalsAreRejectedWithTheirMessageAndNothingIsSaved) {
    struct Case {
        const char* accelerator;
        std::string_view message;
    };
    // The three cases fail at different points: the first has no key, the second has only shift,
    // which does not count as a sufficient modifier, and the third is well formed but refused by
    // the shortcut service.
    const Case cases[] = {
        {"shift+", SHORTCUT_INVALID_MESSAGE},
        {"shift+KeyK", SHORTCUT_MODIFIER_MESSAGE},
        {"super+KeyQ", SHORTCUT_TAKEN_MESSAGE},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        // Refusing by key leaves the first two cases free of the service's refusal, so their
        // messages must come from checking the text.
        t.shortcuts.refuse.insert("KeyQ");
        auto call = invoke(t, "set_shortcut", json{{"accelerator", c.accelerator}});
        EXPECT_FALSE(call->wait()) << c.accelerator;
        EXPECT_EQ(call->value(), json(std::string(c.message))) << c.accelerator;
        EXPECT_EQ(stored_shortcut(t), std::nullopt) << c.accelerator;
    }
}

TEST(ResetShortcut, AppliesTheDefaultAndAnswersItsText) {
    testing::TestApp t;
    open_settings_store(t.app).value()->set(SHORTCUT_KEY, "control+alt+KeyK");
    // The accelerator argument is ignored. Had it been used, KeyJ would be registered below.
    auto call = invoke(t, "reset_shortcut", json{{"accelerator", "control+alt+KeyJ"}});
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(call->value(), json("shift+super+Space"));
    EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{DEFAULT_SHORTCUT});
    // The default is written out over the old value; the key is not removed from the store.
    EXPECT_EQ(stored_shortcut(t), json("shift+super+Space"));
}

TEST(ResetShortcut, ADefaultHeldElsewhereIsRejectedWithTheTakenMessage) {
    testing::TestApp t;
    // The default shortcut uses Space, so refusing that key is enough to make the reset fail.
    t.shortcuts.refuse.insert("Space");
    auto call = invoke(t, "reset_shortcut");
    EXPECT_FALSE(call->wait());
    EXPECT_EQ(call->value(), json(std::string(SHORTCUT_TAKEN_MESSAGE)));
}

TEST(PauseShortcut, UnregistersOrRegistersTheSavedShortcutAgain) {
    testing::TestApp t;
    open_settings_store(t.app).value()->set(SHORTCUT_KEY, "control+alt+KeyK");

    auto pause = invoke(t, "pause_shortcut", json{{"paused", true}});
    EXPECT_TRUE(pause->wait());
    EXPECT_EQ(pause->value(), json(nullptr));
    // Pausing only unregisters. The saved shortcut stays in the store, which is where resuming
    // finds it again.
    EXPECT_EQ(t.shortcuts.ops, (Log{"unregister_all"}));
    EXPECT_TRUE(t.shortcuts.registered.empty());

    t.shortcuts.ops.clear();
    auto resume = invoke(t, "pause_shortcut", json{{"paused", false}});
    EXPECT_TRUE(resume->wait());
    // Resuming clears what is registered before it registers, so the saved shortcut ends up there
    // once.
    EXPECT_EQ(t.shortcuts.ops, (Log{"unregister_all", "register"}));
    EXPECT_EQ(t.shortcuts.registered, (std::vector<Shortcut>{{.control = true, .alt = true, .key = "KeyK"}}));
}

TEST(PauseShortcut, AServiceFailureIsRejectedWithItsText) {
    // Each failure gets an application of its own, so that one switch cannot affect the other
    // half.
    testing::TestApp unregister_fails;
    unregister_fails.shortcuts.fail_unregister = true;
    auto pause = invoke(unregister_fails, "pause_shortcut", json{{"paused", true}});
    EXPECT_FALSE(pause->wait());
    EXPECT_EQ(pause->value(), json("unregister failed"));

    testing::TestApp register_fails;
    register_fails.shortcuts.refuse_all = true;
    auto resume = invoke(register_fails, "pause_shortcut", json{{"paused", false}});
    EXPECT_FALSE(resume->wait());
    // Pausing and resuming pass on the service's own text, whereas set_shortcut and reset_shortcut
    // answer a refusal with SHORTCUT_TAKEN_MESSAGE.
    EXPECT_EQ(resume->value(), json("combination is held by another client"));
}

// Waits, generously, until every thread and task has dropped its clone of the
// application handle, so none outlives the fakes it reaches; the queued
// window requests are carried out meanwhile, as the main loop would.
void wait_for_other_holders(testing::TestApp& t) {
    using namespace std::chrono_literals;
    // Up to 60,000 rounds of at least 1 ms give the other holders about a minute or more. Draining
    // inside the loop matters because a holder may be waiting for its window request to be carried
    // out.
    for (int i = 0; i < 60'000 && t.app.use_count() > 1; ++i) {
        t.shell.drain();
        std::this_thread::sleep_for(1ms);
    }
    // Picks up requests that were queued after the loop's last drain.
    t.shell.drain();
    // In a helper a failed ASSERT ends only the helper; the calling test goes on.
    ASSERT_EQ(t.app.use_count(), 1) << "a thread or task still holds the application";
}

// A rewrite call as the pop-up makes it, with its channel.
std::shared_ptr<FakePageCall> rewrite_call(json rewrite_args) {
    // The JSON carries only a marker for the channel. The channel object itself is attached to the
    // call under the same argument name, "onChunk".
    auto call = std::make_shared<FakePageCall>(
        "rewrite", json{{"args", std::move(rewrite_args)}, {"onChunk", {{"__lumeranChannel", 1}}}});
    call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
    return call;
}

TEST(Rewrite, IsHandedToTheRewriteTaskWhichSettlesTheCall) {
    struct Case {
        const char* name;
        json args;
        json rejection;  // a string: only its mention of the field is checked
        std::uint64_t generation;
    };
    // The first case is readable but has no invite code, so it starts a generation and is rejected
    // with a code and a message. The second lacks "regenerate" and is refused before the
    // generation moves, with plain text that mentions the field.
    const Case cases[] = {
        {"no invite code", json{{"text", "안녕"}, {"preset", "report"}, {"note", nullptr}, {"regenerate", false}},
         json{{"code", "no_code"}, {"message", "설정에서 초대 코드를 먼저 입력해 주세요."}}, 1},
        {"unreadable args", json{{"text", "안녕"}, {"preset", "report"}}, json("regenerate"), 0},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        auto client = create_http_client();
        ASSERT_TRUE(client) << client.error().text;
        t.app->rewrite_state->http_client = client.value();
        auto call = rewrite_call(c.args);
        app_invoke_handler(t.app, call);
        EXPECT_FALSE(call->wait()) << c.name;
        if (c.rejection.is_string()) {
            ASSERT_TRUE(call->value().is_string()) << c.name;
            EXPECT_NE(call->value().get<std::string>().find(c.rejection.get<std::string>()), std::string::npos)
                << call->value().dump();
        } else {
            EXPECT_EQ(call->value(), c.rejection) << c.name;
        }
        EXPECT_EQ(t.generation(), c.generation) << c.name;
        // A call rejected in either way must not have sent a single chunk to the page.
        EXPECT_TRUE(call->channels["onChunk"]->snapshot().empty()) << c.name;
        // The application is destroyed at the end of each round, so the task must have let go of
        // it by then.
        wait_for_other_holders(t);
        // Checked last: with no other holder left, a second settling can no longer arrive unseen.
        EXPECT_EQ(call->settle_count(), 1) << c.name;
    }
}

TEST(ReplaceSelection, AnswersNullAtOnceAndRunsOnePasteBackAtATime) {
    testing::TestApp t;
    const std::vector<SnapshotItem> users{{{{"text/plain", "mine"}}}};
    t.pasteboard.items = users;
    // Every sleep of a paste-back blocks until the gate opens, so the later
    // calls come while the first paste-back is still at work.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    std::set<std::thread::id> sleeping;
    // Runs on the paste-back's thread and captures locals of this test by reference, so it has to
    // be removed before they go out of scope. One condition variable serves both directions: it
    // tells the test that a thread sleeps, and the thread that the gate is open.
    t.clock.on_sleep = [&](std::chrono::nanoseconds) {
        std::unique_lock lock(gate_mutex);
        sleeping.insert(std::this_thread::get_id());
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return open; });
    };
    t.keyboard.down.insert(KEY_RETURN);  // the first wait of each paste-back sleeps

    auto first = invoke(t, "replace_selection", json{{"text", "첫 번째"}});
    EXPECT_TRUE(first->settled());
    {
        std::unique_lock lock(gate_mutex);
        // Makes sure the first paste-back is really held inside its sleep; otherwise it could
        // finish before the later calls and they would be accepted too.
        gate_cv.wait(lock, [&] { return sleeping.size() == 1; });
    }
    // A held Return's repeats, or a double click: each is answered null at once.
    std::vector<std::shared_ptr<testing::FakePageCall>> later;
    for (int i = 0; i < 6; ++i) {
        later.push_back(invoke(t, "replace_selection", json{{"text", "두 번째"}, {"extra", 1}}));
        EXPECT_TRUE(later.back()->settled());
    }
    for (const auto& call : {first, later[0], later[5]}) {
        EXPECT_TRUE(call->wait());
        EXPECT_EQ(call->value(), json(nullptr));
    }
    {
        std::lock_guard lock(gate_mutex);
        // Set under the same mutex that the sleepers wait with, so none of them can miss the
        // change between testing the flag and blocking.
        open = true;
        gate_cv.notify_all();
    }
    {
        // The paste-back reads the keys from another thread, hence the lock. With Return released
        // its wait for the key can end.
        std::lock_guard lock(t.keyboard.mutex);
        t.keyboard.down.clear();
    }
    wait_for_other_holders(t);
    {
        // Every sleep took the gate's lock, so taking it here orders the
        // threads' last use of the hook before its removal.
        std::lock_guard lock(gate_mutex);
        t.clock.on_sleep = nullptr;
        // One thread slept in all, so none of the six later calls got as far as a paste-back of
        // its own.
        EXPECT_EQ(sleeping.size(), 1u);
    }
    {
        std::lock_guard lock(t.pasteboard.mutex);
        EXPECT_EQ(std::count(t.pasteboard.ops.begin(), t.pasteboard.ops.end(), "write_text transient"), 1);
        // The first paste-back put the user's pasteboard back; the dropped ones never touched it.
        EXPECT_EQ(t.pasteboard.items, users);
    }
    {
        std::lock_guard lock(t.keyboard.mutex);
        // Seven calls were answered null, yet the paste key was posted once.
        EXPECT_EQ(
            std::count(t.keyboard.posted.begin(), t.keyboard.posted.end(), testing::FakeKeyboard::Posted{KEY_V, true}),
            1);
    }

    // Once it has ended, the next accept pastes again.
    auto next = invoke(t, "replace_selection", json{{"text", "세 번째"}});
    EXPECT_TRUE(next->wait());
    wait_for_other_holders(t);
    std::lock_guard lock(t.pasteboard.mutex);
    // The log was not cleared, so the count is cumulative: one write from the first paste-back and
    // one from this call.
    EXPECT_EQ(std::count(t.pasteboard.ops.begin(), t.pasteboard.ops.end(), "write_text transient"), 2);
    EXPECT_EQ(t.pasteboard.items, users);
}

}  // namespace
}  // namespace lumeran
