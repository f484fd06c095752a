#pragma once
// An application of fakes with a real HTTP client, for driving the `rewrite`
// command against the loopback service.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes/test_app.h"
#include "rewrite/http_client.h"
#include "rewrite/rewrite.h"
#include "rewrite/support/loopback_service.h"
#include "core/settings_access.h"

namespace lumeran::testing {

inline constexpr const char* PROXY_VARIABLES[] = {"ALL_PROXY",      "all_proxy",         "HTTP_PROXY", "http_proxy",
                                                  "HTTPS_PROXY",    "https_proxy",       "NO_PROXY",   "no_proxy",
                                                  "REQUEST_METHOD", "LUMERAN_SERVER_URL"};

// Arguments of a plain request for the text.
inline nlohmann::json args_for_text(const std::string& text) {
    return {{"text", text}, {"preset", "report"}, {"note", nullptr}, {"regenerate", false}};
}

struct CallOutcome {
    bool resolved = false;
    nlohmann::json value;
    std::vector<std::string> chunks;
};

class RewriteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine's own proxy settings must not reach the loopback service.
        for (const char* name : PROXY_VARIABLES) ::unsetenv(name);
        auto created = create_http_client();
        ASSERT_TRUE(created.ok()) << created.error().text;
        client = created.value();
        app.app->rewrite_state->http_client = client;
        client->set_arrival_tap([this](std::size_t bytes) { arrived += bytes; });
        set_invite_code("test-code");
    }

    void TearDown() override {
        // The client is stopped here, on the test's thread, before the fakes it points into go.
        app.app->rewrite_state->http_client.reset();
        client.reset();
        for (const char* name : PROXY_VARIABLES) ::unsetenv(name);
    }

    // Puts a client made with these options in place of the default one.
    void use_client(HttpClientOptions options) {
        auto created = create_http_client(std::move(options));
        ASSERT_TRUE(created.ok()) << created.error().text;
        app.app->rewrite_state->http_client = created.value();
        client = created.value();
        client->set_arrival_tap([this](std::size_t bytes) { arrived += bytes; });
    }

    void set_invite_code(nlohmann::json code) {
        auto store = open_settings_store(app.app);
        ASSERT_TRUE(store.ok());
        store.value()->set("inviteCode", std::move(code));
    }
    void remove_invite_code() {
        auto store = open_settings_store(app.app);
        ASSERT_TRUE(store.ok());
        store.value()->remove("inviteCode");
    }

    static void use_service(const std::string& base) { ::setenv("LUMERAN_SERVER_URL", base.c_str(), 1); }

    // A failing channel refuses every message, as one whose page is gone.
    std::shared_ptr<FakePageCall> start(nlohmann::json args, bool failing_channel = false) {
        auto call =
            std::make_shared<FakePageCall>("rewrite", nlohmann::json{{"args", std::move(args)}, {"onChunk", 1}});
        call->channels["onChunk"] = std::make_shared<FakeChannel>();
        call->channels["onChunk"]->fail = failing_channel;
        rewrite_command(app.app, call);
        return call;
    }
    static nlohmann::json args_for(const std::string& text) { return args_for_text(text); }

    static std::vector<std::string> chunks_of(const std::shared_ptr<FakePageCall>& call) {
        std::vector<std::string> out;
        for (const auto& message : call->channels["onChunk"]->snapshot()) out.push_back(message.get<std::string>());
        return out;
    }

    // Waits for the call to settle; a call that never does fails the test.
    static CallOutcome finish(const std::shared_ptr<FakePageCall>& call) {
        CallOutcome outcome;
        EXPECT_TRUE(eventually([&] { return call->settled(); })) << "the call was never settled";
        if (!call->settled()) return outcome;
        outcome.resolved = call->wait();
        outcome.value = call->value();
        outcome.chunks = chunks_of(call);
        EXPECT_EQ(call->settle_count(), 1);
        return outcome;
    }

    CallOutcome run(nlohmann::json args) { return finish(start(std::move(args))); }

    // Waits until the client has taken in this many body bytes in all.
    bool arrived_at_least(std::size_t bytes) {
        return eventually([&] { return arrived.load() >= bytes; });
    }

    TestApp app;
    std::shared_ptr<HttpClient> client;
    std::atomic<std::size_t> arrived{0};
};

inline nlohmann::json rejection(const RewriteError& error) { return rewrite_error_json(error); }

}  // namespace lumeran::testing
