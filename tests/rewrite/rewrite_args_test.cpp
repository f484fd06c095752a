// Reading the command's arguments and the invite code: what is accepted,
// what is refused and that a refusal touches nothing.

#include <gtest/gtest.h>

#include "rewrite/rewrite_args.h"
#include "rewrite/support/rewrite_fixture.h"

namespace lumeran {
namespace {

using testing::RewriteFixture;
using json = nlohmann::json;

struct ArgsCase {
    const char* name;
    json value;
    RewriteArgs args;
};

TEST(RewriteArgsReading, BothFormsAndTheNoteRules) {
    const std::vector<ArgsCase> cases = {
        {"object",
         json::parse(R"({"text":"t","preset":"report","note":"n","regenerate":true})"),
         {"t", "report", std::string("n"), true}},
        {"note missing",
         json::parse(R"({"text":"t","preset":"report","regenerate":false})"),
         {"t", "report", std::nullopt, false}},
        {"note null",
         json::parse(R"({"text":"t","preset":"report","note":null,"regenerate":false})"),
         {"t", "report", std::nullopt, false}},
        {"empty note and an extra key",
         json::parse(R"({"text":"","preset":"x","note":"","regenerate":false,"Text":1})"),
         {"", "x", std::string(), false}},
        {"array with null note", json::parse(R"(["t","report",null,false])"), {"t", "report", std::nullopt, false}},
        {"array with a note", json::parse(R"(["t","peer","n",true])"), {"t", "peer", std::string("n"), true}},
    };
    for (const auto& c : cases) {
        auto read = parse_rewrite_args(c.value);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().text;
        EXPECT_EQ(read.value(), c.args) << c.name;
    }
}

struct RefusalCase {
    const char* name;
    json value;
    const char* reason;
};

TEST(RewriteArgsReading, RefusalsNameTheFault) {
    const std::vector<RefusalCase> cases = {
        {"no fields", json::object(), "missing field `text`"},
        {"text only", json::parse(R"({"text":"t"})"), "missing field `preset`"},
        {"no regenerate", json::parse(R"({"text":"t","preset":"p","note":null})"), "missing field `regenerate`"},
        {"keys are case-sensitive", json::parse(R"({"Text":"t","preset":"p","regenerate":true})"),
         "missing field `text`"},
        {"numeric text", json::parse(R"({"text":5,"preset":"p","regenerate":true})"),
         "invalid type: integer `5`, expected a string"},
        {"string regenerate", json::parse(R"({"text":"t","preset":"p","regenerate":"yes"})"),
         "invalid type: string \"yes\", expected a boolean"},
        {"boolean note", json::parse(R"({"text":"t","preset":"p","note":false,"regenerate":true})"),
         "invalid type: boolean `false`, expected a string"},
        {"array of three", json::parse(R"(["t","p",null])"),
         "invalid length 3, expected struct RewriteArgs with 4 elements"},
        {"array of five", json::parse(R"(["t","p",null,false,1])"),
         "invalid length 5, expected struct RewriteArgs with 4 elements"},
        {"array with a bad type", json::parse(R"(["t","p",null,0])"), "invalid type: integer `0`, expected a boolean"},
        {"a string", json("text"), "invalid type: string \"text\", expected struct RewriteArgs"},
        {"null", json(nullptr), "invalid type: null, expected struct RewriteArgs"},
    };
    for (const auto& c : cases) {
        auto read = parse_rewrite_args(c.value);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().text, c.reason) << c.name;
    }
    auto wrapped = read_rewrite_args(json{{"args", json::parse(R"({"text":"t","preset":"p"})")}});
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().text, "invalid args `args` for command `rewrite`: missing field `regenerate`");
}

using RewriteCommand = RewriteFixture;

TEST_F(RewriteCommand, BadArgumentsAreRefusedBeforeAnythingHappens) {
    testing::LoopbackService service([](testing::ServiceConnection& c) { (void)c.read_request(); });
    use_service(service.origin());
    app.app->rewrite_state->generation = 41;
    struct Case {
        const char* name;
        json arguments;
        bool with_channel;
        std::string rejection;
    };
    const std::vector<Case> cases = {
        {"no args", json{{"onChunk", 1}}, true, "invalid args `args` for command `rewrite`: missing required key args"},
        {"no regenerate", json{{"args", {{"text", "t"}, {"preset", "p"}}}, {"onChunk", 1}}, true,
         "invalid args `args` for command `rewrite`: missing field `regenerate`"},
        {"array of three", json{{"args", json::array({"t", "p", nullptr})}, {"onChunk", 1}}, true,
         "invalid args `args` for command `rewrite`: invalid length 3, expected struct RewriteArgs with 4 elements"},
        // The arguments are read before the channel: the first fault is the one reported.
        {"bad args and no channel", json{{"args", 1}}, false,
         "invalid args `args` for command `rewrite`: invalid type: integer `1`, expected struct RewriteArgs"},
        {"no channel", json{{"args", args_for("t")}}, false,
         "invalid args `onChunk` for command `rewrite`: missing required key"},
        {"not a channel", json{{"args", args_for("t")}, {"onChunk", "x"}}, false,
         "invalid args `onChunk` for command `rewrite`: not a channel"},
    };
    for (const auto& c : cases) {
        auto call = std::make_shared<testing::FakePageCall>("rewrite", c.arguments);
        if (c.with_channel) call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
        rewrite_command(app.app, call);
        // Refusals are immediate: nothing was handed to the network thread.
        ASSERT_TRUE(call->settled()) << c.name;
        EXPECT_FALSE(call->wait()) << c.name;
        EXPECT_EQ(call->value(), json(c.rejection)) << c.name;
        EXPECT_EQ(app.generation(), 41u) << c.name;
    }
    EXPECT_EQ(service.connections(), 0u);
}

struct CodeCase {
    const char* name;
    json stored;
    std::optional<std::string> code;
};

TEST_F(RewriteCommand, InviteCodeIsTrimmedOfUnicodeWhiteSpace) {
    const std::vector<CodeCase> cases = {
        {"plain", json("abc"), std::string("abc")},
        {"blanks and a line feed around", json("  abc \n"), std::string("abc")},
        {"inner blanks kept", json(" a b "), std::string("a b")},
        {"ideographic and no-break spaces", json("\u3000코드\u00A0"), std::string("코드")},
        {"next line and paragraph separator", json("\u0085x\u2029\u202F"), std::string("x")},
        {"zero width space is not white space", json("\u200B\u200B"), std::string("\u200B\u200B")},
        {"blanks only", json(" \t\r\n\u2003 "), std::nullopt},
        {"empty", json(""), std::nullopt},
        {"number", json(5), std::nullopt},
        {"null", json(nullptr), std::nullopt},
        {"array", json::array({"abc"}), std::nullopt},
        {"object", json{{"code", "abc"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        set_invite_code(c.stored);
        EXPECT_EQ(read_invite_code(app.app), c.code) << c.name;
    }
    remove_invite_code();
    EXPECT_EQ(read_invite_code(app.app), std::nullopt);
}

TEST_F(RewriteCommand, NoStoreMeansNoCode) {
    testing::LoopbackService service([](testing::ServiceConnection& c) { (void)c.read_request(); });
    use_service(service.origin());
    // A store that cannot be opened: no data folder.
    testing::TestApp bare;
    bare.shell.data_dir.clear();
    bare.app->rewrite_state->http_client = client;
    EXPECT_EQ(read_invite_code(bare.app), std::nullopt);
    auto call = std::make_shared<testing::FakePageCall>("rewrite", json{{"args", args_for("t")}, {"onChunk", 1}});
    call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
    rewrite_command(bare.app, call);
    auto outcome = finish(call);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, testing::rejection(no_code_error()));
    EXPECT_EQ(outcome.value.dump(), R"({"code":"no_code","message":"설정에서 초대 코드를 먼저 입력해 주세요."})");
    EXPECT_EQ(bare.generation(), 1u);
    EXPECT_EQ(service.connections(), 0u);
    bare.app->rewrite_state->http_client.reset();
}

}  // namespace
}  // namespace lumeran
