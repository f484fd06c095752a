/*
 * Runs setup_app on a TestApp and checks what start-up leaves behind: the activation policy, the
 * tray with its menu, the registered shortcut and, where needed, the settings window. The tray
 * tests then call the menu handler that setup installed and read the effects from the fakes' logs,
 * while others cover a second instance and the handling of failures. Setup runs in a fixed order,
 * so a tray failure leaves no shortcut and no window behind. The last part parses the built-in
 * tray icon by hand, from its chunks down to single pixels, without using the application's own
 * decoder.
 */
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "fakes/test_app.h"
#include "core/settings_access.h"
#include "commands/setup.h"
#include "capture/shortcut.h"

namespace lumeran {
namespace {

using nlohmann::json;
using Log = std::vector<std::string>;

// Takes any JSON value, so that tests can also store codes of the wrong type.
void store_invite_code(testing::TestApp& t, const json& value) {
    open_settings_store(t.app).value()->set("inviteCode", value);
}

// Runs setup with a usable invite code, so that only the tray and the
// shortcut are left to look at.
void set_up(testing::TestApp& t) {
    store_invite_code(t, "CODE-1");
    ASSERT_TRUE(setup_app(t.app));
    // Drops what setup itself recorded, so the tests that follow compare only the effects of their
    // own picks.
    t.shell.take_log();
    t.shortcuts.ops.clear();
}

// What the menu layer does for a pick: flip a check item's mark, then report.
void pick(testing::TestApp& t, const std::string& id) {
    ASSERT_TRUE(t.shell.tray);
    for (auto& entry : t.shell.tray->menu)
        if (entry.id == id && entry.kind == MenuEntry::Kind::check_item) entry.checked = !entry.checked;
    // Called after the flip above, because the pause handler acts on the mark as it stands after
    // the pick.
    t.shell.tray->on_menu_event(id);
}

// Needs a tray that is still there, as the mark is read from its menu.
bool pause_mark(testing::TestApp& t) { return t.shell.menu_item_checked(MENU_PAUSE).value(); }

TEST(SetupApp, MakesAnAccessoryAndBuildsTheTrayWithItsMenu) {
    testing::TestApp t;
    store_invite_code(t, "CODE-1");
    ASSERT_TRUE(setup_app(t.app));
    // The policy is set before the tray is built, and with an invite code and a registered
    // shortcut no window operation follows.
    EXPECT_EQ(t.shell.take_log(), (Log{"policy accessory", "build_tray"}));

    ASSERT_TRUE(t.shell.tray);
    const TraySpec& tray = *t.shell.tray;
    EXPECT_EQ(tray.id, "app.lumeran.desktop");
    EXPECT_EQ(tray.tooltip, "루메란");
    // Three Korean syllables of three UTF-8 bytes each.
    EXPECT_EQ(tray.tooltip.size(), 9u);
    EXPECT_TRUE(tray.icon_is_template);
    EXPECT_TRUE(tray.menu_on_left_click);
    EXPECT_TRUE(tray.on_menu_event);
    // The built-in icon, decoded.
    EXPECT_EQ(tray.icon.width, 44);
    EXPECT_EQ(tray.icon.height, 44);
    // Four bytes for each of the 44 by 44 pixels, 7,744 in all.
    EXPECT_EQ(tray.icon.rgba.size(), 44u * 44u * 4u);

    struct Expected {
        MenuEntry::Kind kind;
        const char* id;
        const char* label;
        std::size_t label_bytes;
    };
    using K = MenuEntry::Kind;
    // The byte counts are UTF-8 lengths. The first label has nine syllables and two blanks, 9 * 3
    // + 2 = 29; the second has two syllables and the single character U+2026, 6 + 3 = 9. Three
    // plain dots would give 9 as well, which is why the label itself is compared too.
    const Expected expected[] = {
        {K::item, "open", "직접 입력해서 고치기", 29},
        {K::item, "settings", "설정\u2026", 9},
        {K::check_item, "pause", "일시정지", 12},
        {K::separator, "", "", 0},
        {K::item, "quit", "종료", 6},
    };
    // An ASSERT, as the loop below indexes the expected table with the menu's positions.
    ASSERT_EQ(tray.menu.size(), std::size(expected));
    for (std::size_t i = 0; i < tray.menu.size(); ++i) {
        const MenuEntry& entry = tray.menu[i];
        EXPECT_EQ(entry.kind, expected[i].kind) << i;
        EXPECT_EQ(entry.id, expected[i].id) << i;
        EXPECT_EQ(entry.label, expected[i].label) << i;
        EXPECT_EQ(entry.label.size(), expected[i].label_bytes) << i;
        // The pause item starts without its mark, since the application does not start paused.
        EXPECT_FALSE(entry.checked) << i;
        if (entry.kind != K::separator) {
            EXPECT_TRUE(entry.enabled) << i;
        }
    }
}

TEST(SetupApp, RegistersTheSavedShortcutOrTheDefault) {
    struct Case {
        const char* name;
        std::optional<json> stored;
        Shortcut expected;
    };
    // A saved F5 is registered although it has no modifier, so start-up is more lenient here than
    // set_shortcut is with shift+KeyK. "shift+super" names no key and falls back to the default.
    const Case cases[] = {
        {"nothing saved", std::nullopt, DEFAULT_SHORTCUT},
        {"saved", json("control+alt+KeyK"), {.control = true, .alt = true, .key = "KeyK"}},
        {"saved without modifiers", json("F5"), {.key = "F5"}},
        {"not a shortcut", json("shift+super"), DEFAULT_SHORTCUT},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        store_invite_code(t, "CODE-1");
        if (c.stored) open_settings_store(t.app).value()->set(SHORTCUT_KEY, *c.stored);
        ASSERT_TRUE(setup_app(t.app)) << c.name;
        // A single "register": unlike resuming, start-up does not unregister first.
        EXPECT_EQ(t.shortcuts.ops, Log{"register"}) << c.name;
        EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{c.expected}) << c.name;
    }
}

TEST(SetupApp, ShowsTheSettingsWindowOnlyWithoutAUsableInviteCode) {
    struct Case {
        const char* name;
        std::optional<json> code;
        bool store_opens;
        bool settings_shown;
    };
    // A code is usable only if it is a string with something left after trimming. U+3000, the
    // ideographic space, counts as blank too. A store that cannot be opened is treated like a
    // missing code, and setup still succeeds.
    const Case cases[] = {
        {"missing", std::nullopt, true, true},
        {"not a string", json(1234), true, true},
        {"null", json(nullptr), true, true},
        {"blank", json(" \t\n\u3000"), true, true},
        {"store cannot be opened", std::nullopt, false, true},
        {"a code", json("CODE-1"), true, false},
        {"a code with blanks around it", json("  CODE-1\n"), true, false},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        if (c.code) store_invite_code(t, *c.code);
        // An empty data folder path is what keeps the store from opening in this test.
        if (!c.store_opens) t.shell.data_dir.clear();
        ASSERT_TRUE(setup_app(t.app)) << c.name;
        Log expected{"policy accessory", "build_tray"};
        if (c.settings_shown) {
            expected.push_back("show settings");
            expected.push_back("focus settings");
        }
        EXPECT_EQ(t.shell.take_log(), expected) << c.name;
        EXPECT_EQ(t.shell.window("settings")->visible, c.settings_shown) << c.name;
        EXPECT_FALSE(t.shell.window("popup")->visible) << c.name;
    }
}

TEST(SetupApp, AShortcutHeldElsewhereIsReportedOnStandardErrorAndStartUpGoesOn) {
    testing::TestApp t;
    t.shortcuts.refuse_all = true;
    ::testing::internal::CaptureStderr();
    Status status = setup_app(t.app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status);
    // Standard error gets the service's own text; the Korean message is kept for the settings
    // page.
    EXPECT_EQ(err, "failed to register global shortcut: combination is held by another client\n");
    EXPECT_TRUE(t.shortcuts.registered.empty());
    // A refused shortcut is not a pause, so the mark stays off.
    EXPECT_FALSE(pause_mark(t));
    // No invite code either: the settings window still follows its own rule.
    EXPECT_TRUE(t.shell.window("settings")->visible);
}

// A refused shortcut would otherwise go unnoticed by a user with an invite
// code: nothing but the tray shows, and the combination does nothing.
TEST(SetupApp, ARefusedShortcutOpensTheSettingsWindowWithTheTakenMessage) {
    struct Case {
        const char* name;
        bool refused;
        bool invite_code;
        bool settings_shown;
    };
    // All four combinations of the two reasons for showing the window. It stays hidden only when
    // the shortcut is registered and a code exists.
    const Case cases[] = {
        {"refused, with a code", true, true, true},
        {"refused, without a code", true, false, true},
        {"registered, with a code", false, true, false},
        {"registered, without a code", false, false, true},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        if (c.invite_code) store_invite_code(t, "CODE-1");
        t.shortcuts.refuse_all = c.refused;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(setup_app(t.app)) << c.name;
        (void)::testing::internal::GetCapturedStderr();
        // When both reasons hold, the window is still shown and focused only once, as the log is
        // compared in full.
        Log expected{"policy accessory", "build_tray"};
        if (c.settings_shown) {
            expected.push_back("show settings");
            expected.push_back("focus settings");
        }
        EXPECT_EQ(t.shell.take_log(), expected) << c.name;
        EXPECT_EQ(t.shell.window("settings")->visible, c.settings_shown) << c.name;
        auto error = std::make_shared<testing::FakePageCall>("get_shortcut_error", json::object(), "settings");
        app_invoke_handler(t.app, error);
        EXPECT_TRUE(error->wait()) << c.name;
        EXPECT_EQ(error->value(), c.refused ? json(std::string(SHORTCUT_TAKEN_MESSAGE)) : json(nullptr)) << c.name;
    }
}

TEST(SetupApp, TheTakenMessageStaysUntilSomeShortcutIsRegistered) {
    // Returns the value without waiting, which relies on this command settling before the handler
    // returns.
    const auto shortcut_error = [](testing::TestApp& t) {
        auto call = std::make_shared<testing::FakePageCall>("get_shortcut_error", json::object(), "settings");
        app_invoke_handler(t.app, call);
        return call->value();
    };
    const json taken = std::string(SHORTCUT_TAKEN_MESSAGE);
    struct Case {
        const char* name;
        std::vector<std::string> refused_later;  // keys the service still refuses after start
        std::function<void(testing::TestApp&)> step;
        bool message_stays;
    };
    // What counts is whether a registration succeeds. The text shift+KeyK is turned down without
    // replacing the stored message with its own, and pausing leaves the message alone because it
    // registers nothing. Resuming tries the default with Space, so it clears the message only if
    // Space is no longer refused.
    const Case cases[] = {
        // clang-format off
        {"a recorded shortcut is registered", {"Space"},
         [](testing::TestApp& t) { (void)apply_shortcut(t.app, "control+alt+KeyK"); }, false},
        {"a recorded shortcut is refused too", {"Space", "KeyK"},
         [](testing::TestApp& t) { (void)apply_shortcut(t.app, "control+alt+KeyK"); }, true},
        {"a rejected text changes nothing", {"Space"},
         [](testing::TestApp& t) { (void)apply_shortcut(t.app, "shift+KeyK"); }, true},
        {"pausing registers nothing", {},
         [](testing::TestApp& t) { (void)set_shortcut_paused(t.app, true); }, true},
        {"resuming after the other client let go", {},
         [](testing::TestApp& t) { (void)set_shortcut_paused(t.app, false); }, false},
        {"resuming while it is still held", {"Space"},
         [](testing::TestApp& t) { (void)set_shortcut_paused(t.app, false); }, true},
        // clang-format on
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        store_invite_code(t, "CODE-1");
        t.shortcuts.refuse_all = true;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(setup_app(t.app)) << c.name;
        (void)::testing::internal::GetCapturedStderr();
        // Confirms the starting point; otherwise the cases that expect null could pass without the
        // step having done anything.
        ASSERT_EQ(shortcut_error(t), taken) << c.name;
        t.shortcuts.refuse_all = false;
        // From here on only the listed keys are refused, in place of the blanket refusal used
        // during start.
        t.shortcuts.refuse.insert(c.refused_later.begin(), c.refused_later.end());
        // The steps discard their own results, so only the message left behind is judged.
        c.step(t);
        EXPECT_EQ(shortcut_error(t), c.message_stays ? taken : json(nullptr)) << c.name;
    }
}

TEST(SetupApp, WritesNothingToStandardErrorWhenAllGoesWell) {
    testing::TestApp t;
    ::testing::internal::CaptureStderr();
    // No invite code is stored, so this run also shows the settings window, and that must be
    // silent as well.
    ASSERT_TRUE(setup_app(t.app));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SetupApp, TheFirstFailureEndsTheHook) {
    // The tray icon that cannot be decoded or the tray that cannot be built:
    // no tray, no shortcut, no window.
    for (bool decode_fails : {true, false}) {
        testing::TestApp tray_fails;
        // Exactly one of the two switches is on in each round, so the error text shows which step
        // failed.
        tray_fails.shell.fail_decode = decode_fails;
        tray_fails.shell.fail_tray = !decode_fails;
        Status status = setup_app(tray_fails.app);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text, decode_fails ? "the image is not a PNG file" : "tray failed");
        EXPECT_FALSE(tray_fails.shell.tray);
        EXPECT_TRUE(tray_fails.shortcuts.ops.empty()) << "no shortcut after a failed tray";
        EXPECT_FALSE(tray_fails.shell.window("settings")->visible);
    }

    // Without an invite code the settings window is needed, so a failed show or focus fails setup
    // itself. The tray has already been built by then and stays.
    for (bool fail_show : {true, false}) {
        testing::TestApp settings_fails;
        settings_fails.shell.fail_show = fail_show;
        settings_fails.shell.fail_focus = !fail_show;
        Status shown = setup_app(settings_fails.app);
        ASSERT_FALSE(shown) << fail_show;
        EXPECT_EQ(shown.error().text, "request failed");
        EXPECT_TRUE(settings_fails.shell.tray);
    }

    // With an invite code the window is shown only for a refused shortcut,
    // and the program runs on when even that cannot be shown.
    for (bool fail_show : {true, false}) {
        testing::TestApp notice_fails;
        store_invite_code(notice_fails, "CODE-1");
        notice_fails.shortcuts.refuse_all = true;
        notice_fails.shell.fail_show = fail_show;
        notice_fails.shell.fail_focus = !fail_show;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(setup_app(notice_fails.app)) << fail_show;
        // Only the refused registration is reported; the failed show or focus adds no line of its
        // own.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "failed to register global shortcut: combination is held by another client\n");
    }
}

TEST(SetupApp, ARefusedActivationPolicyIsIgnored) {
    testing::TestApp t;
    // The policy request fails, but setup carries on and still builds the tray.
    t.shell.fail_policy = true;
    store_invite_code(t, "CODE-1");
    ASSERT_TRUE(setup_app(t.app));
    EXPECT_TRUE(t.shell.tray);
}

TEST(TrayMenu, OpenShowsAnEmptyPopupForTypingAndHidesTheSettings) {
    testing::TestApp t;
    set_up(t);
    t.shell.window("settings")->visible = true;
    for (int i = 0; i < 2; ++i) {  // a second pick opens it afresh
        pick(t, "open");
        // The page gets its empty text before the window is shown, so no earlier text appears
        // first. In the second round the settings window is already hidden, yet the hide is
        // requested again.
        EXPECT_EQ(t.shell.take_log(), (Log{"hide settings", R"(emit popup:open {"text":"","reason":"manual"})",
                                           "show popup", "focus popup"}));
        // Carries out what the pick deferred and discards its log, so that the next round is
        // compared with its own lines only.
        t.shell.run_deferred();
        t.shell.take_log();
    }
    EXPECT_TRUE(t.shell.window("popup")->visible);
    EXPECT_FALSE(t.shell.window("settings")->visible);
}

TEST(TrayMenu, SettingsShowsThenFocusesTheSettingsWindow) {
    testing::TestApp t;
    set_up(t);
    t.shell.window("popup")->visible = true;
    pick(t, "settings");
    EXPECT_EQ(t.shell.take_log(), (Log{"show settings", "focus settings"}));
    EXPECT_TRUE(t.shell.window("popup")->visible) << "the pop-up follows its own focus rule";
    // The open_settings command hides the pop-up and advances the generation; the tray item does
    // neither.
    EXPECT_EQ(t.generation(), 0u);
}

TEST(TrayMenu, PauseFollowsTheMarkThatTheMenuFlipped) {
    testing::TestApp t;
    // Saved before setup runs, so that setup already registers this shortcut and not the default.
    open_settings_store(t.app).value()->set(SHORTCUT_KEY, "control+alt+KeyK");
    set_up(t);
    const Shortcut saved{.control = true, .alt = true, .key = "KeyK"};

    pick(t, "pause");
    EXPECT_TRUE(pause_mark(t));
    // The mark is now set, which the handler takes as a request to pause.
    EXPECT_EQ(t.shortcuts.ops, Log{"unregister_all"});
    EXPECT_TRUE(t.shortcuts.registered.empty());

    t.shortcuts.ops.clear();
    pick(t, "pause");
    EXPECT_FALSE(pause_mark(t));
    // The mark is cleared, so the saved shortcut is read again and registered after everything was
    // unregistered.
    EXPECT_EQ(t.shortcuts.ops, (Log{"unregister_all", "register"}));
    EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{saved});
}

TEST(TrayMenu, AShortcutRecordedWhilePausedKeepsTheMarkUntilTheNextPick) {
    testing::TestApp t;
    set_up(t);
    pick(t, "pause");
    ASSERT_TRUE(pause_mark(t));
    // Recording a shortcut while paused registers it at once, so for a time the mark says paused
    // although the shortcut works.
    ASSERT_TRUE(apply_shortcut(t.app, "control+alt+KeyJ"));
    const Shortcut recorded{.control = true, .alt = true, .key = "KeyJ"};
    EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{recorded});
    EXPECT_TRUE(pause_mark(t)) << "nothing but a pick changes the mark";

    // This pick clears the mark, which means resume: KeyJ is unregistered and registered again, so
    // the list looks the same. The pick after it pauses for real.
    pick(t, "pause");
    EXPECT_FALSE(pause_mark(t));
    EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{recorded});
    pick(t, "pause");
    EXPECT_TRUE(t.shortcuts.registered.empty());
}

TEST(TrayMenu, AnUnreadableMarkCountsAsClearedAndResumes) {
    testing::TestApp t;
    set_up(t);
    ASSERT_TRUE(t.shell.tray);
    // A copy, because resetting the tray destroys the handler stored in it.
    auto handler = t.shell.tray->on_menu_event;
    t.shell.tray.reset();  // the mark can no longer be read
    handler("pause");
    // With no mark to read the handler resumes instead of pausing, so the shortcut does not end up
    // switched off.
    EXPECT_EQ(t.shortcuts.ops, (Log{"unregister_all", "register"}));
    EXPECT_EQ(t.shortcuts.registered, std::vector<Shortcut>{DEFAULT_SHORTCUT});
}

TEST(TrayMenu, ServiceFailuresOfPauseAreDropped) {
    testing::TestApp t;
    set_up(t);
    t.shortcuts.fail_unregister = true;
    ::testing::internal::CaptureStderr();
    // The pick has no caller to report to: the failure reaches neither standard error nor a
    // window.
    pick(t, "pause");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(t.shell.take_log().empty());
}

TEST(TrayMenu, OtherIdsDoNothing) {
    // Ids are matched exactly, so case and blanks matter. The last entry is the label of the quit
    // item, which is not its id.
    for (const char* id : {"", "Open", "SETTINGS", "pause ", " quit", "main", "separator", "종료"}) {
        testing::TestApp t;
        set_up(t);
        // Calls the handler directly, since none of these ids belongs to a menu entry that could
        // be picked.
        t.shell.tray->on_menu_event(id);
        EXPECT_TRUE(t.shell.take_log().empty()) << id;
        EXPECT_TRUE(t.shortcuts.ops.empty()) << id;
        EXPECT_FALSE(t.shell.exit_code) << id;
        EXPECT_TRUE(t.shell.events.empty()) << id;
    }
}

TEST(TrayMenu, PicksAfterTheApplicationHandleIsGoneDoNothing) {
    testing::TestApp t;
    set_up(t);
    // Copied first and kept alive on its own. Once the application is gone, the handler must
    // notice that and return without touching the shell or the shortcuts.
    auto handler = t.shell.tray->on_menu_event;
    t.app.reset();
    for (const char* id : {"open", "settings", "pause", "quit"}) handler(id);
    EXPECT_TRUE(t.shell.take_log().empty());
    EXPECT_TRUE(t.shortcuts.ops.empty());
}

TEST(TrayMenu, QuitAsksTheEventLoopToExitWithZero) {
    testing::TestApp t;
    set_up(t);
    pick(t, "quit");
    // Quitting only asks the loop to exit with code 0; the process itself goes on, which is what
    // lets this test continue.
    EXPECT_EQ(t.shell.take_log(), Log{"exit 0"});
    EXPECT_EQ(t.shell.exit_code, 0);
}

TEST(TrayMenuDeathTest, QuitAfterTheLoopHasEndedSavesPendingSettingsAndExitsWithZero) {
    // Forked, so the child writes into this test's own folder.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    testing::TestApp t;
    set_up(t);
    // Makes the exit request fail, as it does once the loop has ended. The handler then has to
    // save and end the process by itself.
    t.shell.fail_exit = true;
    // A change still waiting for its delayed save.
    open_settings_store(t.app).value()->set("lastSlotId", "s2");
    const auto file = t.shell.data_dir / SETTINGS_FILE_NAME;
    // The statement runs in a forked child, whose changes in memory are lost to this process; only
    // the file on disk carries the evidence back. If the handler returned, the child would exit
    // with 3 and the check for 0 would fail.
    EXPECT_EXIT(
        {
            pick(t, "quit");
            std::exit(3);  // not reached when the handler ends the process
        },
        ::testing::ExitedWithCode(0), "");
    // The child wrote the file before it ended.
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The blank after the colon belongs to the indented form in which the settings are written.
    EXPECT_NE(text.find("\"lastSlotId\": \"s2\""), std::string::npos) << text;
}

TEST(SecondInstance, ShowsAndFocusesTheSettingsWindowFromTheRuntimeThread) {
    testing::TestApp t;
    // Joined before the log is read, so an empty log means that the requests are queued and not
    // that the thread has yet to run.
    std::thread([&] { on_second_instance(t.app); }).join();
    EXPECT_TRUE(t.shell.take_log().empty()) << "window requests wait for the main thread";
    // Carries out the queued requests on this thread, which plays the part of the main loop.
    t.shell.drain();
    EXPECT_EQ(t.shell.take_log(), (Log{"show settings", "focus settings"}));
    EXPECT_TRUE(t.shell.window("settings")->visible);
}

TEST(SecondInstance, FailuresAreDropped) {
    testing::TestApp t;
    // The request cannot even be queued for the main thread. The call returns quietly and the
    // window stays hidden.
    t.shell.fail_queue = true;
    ::testing::internal::CaptureStderr();
    on_second_instance(t.app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(t.shell.window("settings")->visible);
}

// The icon's chunks, checked and decoded as a PNG reader would.
struct Png {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    bool srgb = false;
    std::string idat;
    // Starts true and is cleared by the first bad chunk, so one failure is enough.
    bool crcs_ok = true;
};

// PNG stores its integers with the highest byte first: 00 00 00 2C reads as 44. The casts come
// before the shifts, so a first byte of 0x80 or more is not shifted into the sign bit of an int.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Png read_png(std::span<const unsigned char> bytes) {
    Png png;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), signature, 8), 0);
    std::size_t at = 8;
    bool ended = false;
    // Besides its data a chunk takes 12 bytes: length, type and checksum, four each. With fewer
    // bytes left there can be no further chunk.
    while (at + 12 <= bytes.size() && !ended) {
        const std::uint32_t length = be32(&bytes[at]);
        const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        const unsigned char* data = &bytes[at + 8];
        EXPECT_LE(at + 12 + length, bytes.size());
        const std::uint32_t crc = be32(data + length);
        // The checksum covers the type and the data but not the length field, hence the start at
        // offset 4 and the four extra bytes.
        if (crc != crc32(0, &bytes[at + 4], length + 4)) png.crcs_ok = false;
        if (type == "IHDR") {
            // Offsets in the header data: width at 0, height at 4, bit depth at 8, colour type at
            // 9 and interlace method at 12.
            png.width = be32(data);
            png.height = be32(data + 4);
            png.bit_depth = data[8];
            png.colour_type = data[9];
            png.interlace = data[12];
        } else if (type == "sRGB") {
            png.srgb = true;
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, so the pieces are
            // joined in file order before anything is inflated.
            png.idat.append(reinterpret_cast<const char*>(data), length);
        } else if (type == "IEND") {
            ended = true;
        }
        // Moves to the next chunk. The header chunk has 13 bytes of data, so the one after it
        // starts at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(at, bytes.size()) << "nothing after IEND";
    return png;
}

TEST(TrayIcon, IsA44By44RgbaPngDrawnInBlackByItsAlphaChannel) {
    const Png png = read_png(tray_icon_png());
    EXPECT_TRUE(png.crcs_ok);
    EXPECT_EQ(png.width, 44u);
    EXPECT_EQ(png.height, 44u);
    EXPECT_EQ(png.bit_depth, 8);
    // Colour type 6 is RGB with alpha. With 8 bits a channel that makes 4 bytes a pixel, which the
    // decoding below relies on.
    EXPECT_EQ(png.colour_type, 6);
    // Without interlacing the rows come in plain order from top to bottom, as the loop below
    // expects.
    EXPECT_EQ(png.interlace, 0);
    EXPECT_TRUE(png.srgb);

    // Each row has one filter byte in front of its 176 pixel bytes, so 177 bytes a row and 7,788
    // in total.
    const std::size_t stride = 1 + 44 * 4;
    std::vector<unsigned char> raw(stride * 44);
    // Goes in as the room available and comes back as the number of bytes written, so the check
    // below proves that the image has exactly 44 full rows.
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(png.idat.data()), png.idat.size()), Z_OK);
    ASSERT_EQ(size, raw.size());

    // Undo the scanline filters, then look at every pixel.
    std::vector<unsigned char> pixels(44 * 44 * 4);
    int clear = 0, partial = 0, solid = 0;
    for (std::size_t y = 0; y < 44; ++y) {
        const unsigned filter = raw[y * stride];
        // PNG defines the filter types 0 to 4 only.
        ASSERT_LE(filter, 4u);
        for (std::size_t i = 0; i < 44 * 4; ++i) {
            // The decoded neighbours: a is the same channel one pixel to the left, b the byte
            // above and c the one above and to the left. Outside the image they count as 0. They
            // come from the decoded pixels, so rows and bytes must be handled in order.
            const int a = i >= 4 ? pixels[y * 176 + i - 4] : 0;
            const int b = y > 0 ? pixels[(y - 1) * 176 + i] : 0;
            const int c = (i >= 4 && y > 0) ? pixels[(y - 1) * 176 + i - 4] : 0;
            // Stays 0 for filter type 0, which stores the bytes unchanged. The sum stored below
            // wraps at 256, so a raw 250 with a predictor of 10 gives 4.
            int predictor = 0;
            // clang-format off
            switch (filter) {
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                case 3: predictor = (a + b) / 2; break;
                case 4: {
                    // The Paeth predictor takes the neighbour closest to a + b - c, with ties
                    // going to a, then b. With a = 10, b = 20 and c = 15 the estimate is 15, the
                    // distances are 5, 5 and 0, and c is chosen.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
            }
            // clang-format on
            pixels[y * 176 + i] = static_cast<unsigned char>(raw[y * stride + 1 + i] + predictor);
        }
    }
    for (std::size_t p = 0; p < 44 * 44; ++p) {
        const unsigned char* px = &pixels[p * 4];
        if (px[3] == 0)
            ++clear;
        else if (px[3] == 255)
            ++solid;
        else
            ++partial;
        // The colour of a fully transparent pixel is never seen, so only pixels with some alpha
        // have to be black.
        if (px[3] != 0) {
            EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0) << "pixel " << p << " is not black";
        }
    }
    // Clear and solid pixels must both occur, as an icon drawn by alpha alone would otherwise be a
    // blank or a full square.
    EXPECT_GT(clear, 0);
    EXPECT_GT(solid, 0);
    EXPECT_GT(partial, 0) << "the edges are smoothed";
}

}  // namespace
}  // namespace lumeran
