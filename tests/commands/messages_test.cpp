// Every Korean text the native side shows the user, held byte for byte
// against literals typed here: a changed syllable of the same length, a
// swapped particle or a lost full stop must fail, not only a changed size.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/shortcut.h"
#include "commands/commands.h"
#include "core/config.h"
#include "fakes/test_app.h"
#include "rewrite/rewrite_error.h"
#include "core/settings_access.h"
#include "commands/setup.h"

namespace lumeran {
namespace {

using nlohmann::json;

// The actual text is held as a std::string, so the comparison with the literal is by content and
// not by pointer.
struct Pin {
    const char* name;
    std::string actual;
    const char* expected;
};

void expect_pins(const std::vector<Pin>& pins) {
    // EXPECT lets the loop go on after a mismatch, so one run names every text that differs.
    for (const auto& pin : pins) EXPECT_EQ(pin.actual, pin.expected) << pin.name;
}

TEST(NativeMessages, ShortcutMessagesAreTheExactTexts) {
    // The constants are turned into strings explicitly to fit the table.
    expect_pins({
        {"invalid", std::string(SHORTCUT_INVALID_MESSAGE), "이 조합은 쓸 수 없어요."},
        {"modifier", std::string(SHORTCUT_MODIFIER_MESSAGE), "Win, Ctrl, Alt 중 하나를 함께 눌러 주세요."},
        {"taken", std::string(SHORTCUT_TAKEN_MESSAGE), "다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요."},
    });
}

// The same texts as the settings page receives them, through the commands.
TEST(NativeMessages, ShortcutCommandsAnswerTheExactTexts) {
    struct Case {
        const char* command;
        json args;
        bool refuse;
        const char* answer;
    };
    // The service refuses only where the flag is true. The first two cases run with a willing
    // service, so their refusal must come from the text: one has no key, the other has shift as
    // its only modifier.
    const Case cases[] = {
        {"set_shortcut", json{{"accelerator", "shift+"}}, false, "이 조합은 쓸 수 없어요."},
        {"set_shortcut", json{{"accelerator", "shift+KeyK"}}, false, "Win, Ctrl, Alt 중 하나를 함께 눌러 주세요."},
        {"set_shortcut", json{{"accelerator", "super+KeyK"}}, true,
         "다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요."},
        {"reset_shortcut", json::object(), true, "다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요."},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        t.shortcuts.refuse_all = c.refuse;
        auto call = std::make_shared<testing::FakePageCall>(c.command, c.args);
        app_invoke_handler(t.app, call);
        EXPECT_FALSE(call->wait()) << c.command << " " << c.args.dump();
        EXPECT_EQ(call->value(), json(c.answer)) << c.command << " " << c.args.dump();
    }

    // The line the shortcut field starts with when the saved shortcut was refused at start.
    testing::TestApp t;
    // A refusal during setup does not make setup fail. It is remembered, and get_shortcut_error
    // reads it afterwards.
    t.shortcuts.refuse_all = true;
    // With an invite code stored, the refused shortcut is the only thing that setup has to tell
    // the user.
    open_settings_store(t.app).value()->set("inviteCode", "CODE-1");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(t.app));
    (void)::testing::internal::GetCapturedStderr();
    auto call = std::make_shared<testing::FakePageCall>("get_shortcut_error", json::object());
    app_invoke_handler(t.app, call);
    // The query itself succeeds: the message is its value, not a rejection.
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(call->value(), json("다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요."));
}

TEST(NativeMessages, RewriteErrorsAreTheExactCodesAndTexts) {
    struct Case {
        const char* name;
        RewriteError error;
        const char* page_form;
    };
    // "network" and "body broken" share the code "network" and differ only in the message, so the
    // code alone does not tell them apart. A status without a known name, such as 599, gets a
    // placeholder where 503 gets "Service Unavailable".
    const Case cases[] = {
        {"no code", no_code_error(), R"({"code":"no_code","message":"설정에서 초대 코드를 먼저 입력해 주세요."})"},
        {"network", network_error(),
         R"({"code":"network","message":"서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요."})"},
        {"body broken", body_broken_error(), R"({"code":"network","message":"응답을 받는 중에 연결이 끊겼어요."})"},
        {"server with a known status", server_error(503),
         R"({"code":"server","message":"서버 오류가 났어요 (503 Service Unavailable)."})"},
        {"server with an unknown status", server_error(599),
         R"({"code":"server","message":"서버 오류가 났어요 (599 <unknown status code>)."})"},
    };
    // dump() without an indent writes no blanks between tokens, keeps Korean text unescaped and
    // lists the keys in sorted order, so "code" comes before "message".
    for (const auto& c : cases) EXPECT_EQ(rewrite_error_json(c.error).dump(), c.page_form) << c.name;
}

TEST(NativeMessages, TrayMenuTooltipAndWindowTitlesAreTheExactTexts) {
    testing::TestApp t;
    open_settings_store(t.app).value()->set("inviteCode", "CODE-1");
    ASSERT_TRUE(setup_app(t.app));
    // An ASSERT, because the lines below dereference the tray.
    ASSERT_TRUE(t.shell.tray);
    std::vector<std::string> labels;
    for (const auto& entry : t.shell.tray->menu) labels.push_back(entry.label);
    // The empty string is the separator's label. Keeping it in the list pins the separator's
    // position as well.
    EXPECT_EQ(labels, (std::vector<std::string>{"직접 입력해서 고치기", "설정…", "일시정지", "", "종료"}));
    EXPECT_EQ(t.shell.tray->tooltip, "루메란");

    // The window titles come from the generated configuration, not from the application that was
    // set up above.
    const AppContext context = generated_context({});
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& window : context.windows) titles.emplace_back(window.label, window.title);
    EXPECT_EQ(titles,
              (std::vector<std::pair<std::string, std::string>>{{"popup", "루메란"}, {"settings", "루메란 설정"}}));
}

}  // namespace
}  // namespace lumeran
