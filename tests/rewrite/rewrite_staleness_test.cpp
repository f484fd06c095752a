// Staleness of the `rewrite` command against a real HTTP service on the
// loopback interface: a newer call or a hidden pop-up silences the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/memory_watch.h"
#include "rewrite/service_request.h"
#include "shell/bridge_protocol.h"
#include "rewrite/support/rewrite_fixture.h"
#include "rewrite/support/service_scripts.h"
#include "rewrite/support/tls_front.h"
#include "core/windows.h"

namespace lumeran {
namespace {

using json = nlohmann::json;
using testing::full_response;
using testing::LoopbackService;
using testing::response_head;
using testing::ServiceConnection;
using testing::Signal;
using RewriteStaleness = testing::RewriteFixture;

// A script for two calls told apart by their text: "first" streams its
// answer a piece at a time, each on the test's signal.
struct PacedAnswer {
    // The test raises go after it has made the call stale, which places the second piece after
    // that event for certain.
    Signal request_read, go;
    std::string first_piece = "하나";
    std::string second_piece = "둘";

    // The chunked answer: the first piece at once, the second on the signal,
    // then the connection is held until the client lets it go.
    void stream(ServiceConnection& connection) {
        // Chunked framing lets the answer begin without a stated length, so the pause between the
        // pieces is an ordinary part of the stream.
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk(first_piece);
        // A wait that fails ends the script here, without the second piece or the closing chunk.
        if (!go.wait()) return;
        connection.send_chunk(second_piece);
        // Ends the answer properly, so a call that reads this far sees a complete body and not a
        // broken one.
        connection.send("0\r\n\r\n");
        while (connection.read_request()) {}
    }
};

TEST_F(RewriteStaleness, ASecondCallSilencesTheFirst) {
    // Declared before the service, whose script refers to it, and therefore destroyed after it.
    // The other tests here keep the same order.
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        auto request = connection.read_request();
        if (!request) return;
        // Searched with its quotes, so it matches the text as a whole JSON string in the body. The
        // first call's connection is still in the middle of its answer, so the second call comes
        // in on another one and needs an answer of its own.
        if (request->body.find("\"first\"") == std::string::npos) {
            connection.send(full_response(200, "OK", "새 답"));
            return;
        }
        paced.stream(connection);
    });
    use_service(service.origin());
    auto first = start(args_for("first"));
    // The second call may start only when the first is known to be streaming; otherwise the first
    // could be stale before it had shown anything.
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(first).size() == 1; }));
    // Runs to its end while the first answer is still held at the signal.
    auto second = run(args_for("second"));
    EXPECT_TRUE(second.resolved);
    EXPECT_EQ(second.chunks, std::vector<std::string>{"새 답"});
    paced.go.raise();
    auto outcome = finish(first);
    // Being overtaken is no error: the first call resolves with null and keeps the one piece it
    // had, while 둘 is never passed on.
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.value, json(nullptr));
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"하나"});
}

TEST_F(RewriteStaleness, ACallWithoutInviteCodeStillSilencesTheFirst) {
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        if (connection.read_request()) paced.stream(connection);
    });
    use_service(service.origin());
    auto first = start(args_for("first"));
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(first).size() == 1; }));
    // Removed only now, because the first call needed the code to send its request.
    remove_invite_code();
    // The second call ends in a rejection for the missing code, yet by then it has already made
    // the first one stale.
    EXPECT_EQ(run(args_for("second")).value, testing::rejection(no_code_error()));
    paced.go.raise();
    auto outcome = finish(first);
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"하나"});
}

TEST_F(RewriteStaleness, HidingThePopupWhileStreaming) {
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        // Nine bytes are the whole answer: six for 하나 and three for 셋. The service thus completes
        // its body, and the missing second piece is due to the hiding alone.
        connection.send(response_head(200, "OK", {"Content-Length: 9"}));
        connection.send(paced.first_piece);
        if (!paced.go.wait()) return;
        connection.send("셋");
        while (connection.read_request()) {}
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
    // The first piece must be on the channel before the pop-up is hidden, or the expected list
    // would depend on timing.
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(call).size() == 1; }));
    (void)hide_popup_window(app.app);
    paced.go.raise();
    auto outcome = finish(call);
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"하나"});
}

TEST_F(RewriteStaleness, HidingThePopupBeforeTheHeadKeepsTheCallWaiting) {
    struct Case {
        const char* name;
        std::string answer;
        bool resolved;
        json value;
    };
    // The status decides what a hidden call still reports. A success has only text to deliver and
    // ends with null at its first piece, while a 401 rejects with the service's own code and
    // message.
    const std::vector<Case> cases = {
        {"a success then ends at its first piece", full_response(200, "OK", "늦은 답"), true, json(nullptr)},
        {"an error is still reported",
         full_response(401, "Unauthorized", R"({"error":"invalid_code","message":"코드 확인"})"), false,
         testing::rejection({"invalid_code", "코드 확인"})},
    };
    for (const auto& c : cases) {
        Signal request_read, go;
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            // Marks the moment when the request is fully read and no byte of the answer has been
            // written.
            request_read.raise();
            if (!go.wait()) return;
            connection.send(c.answer);
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto call = start(args_for("t"));
        ASSERT_TRUE(request_read.wait()) << c.name;
        (void)hide_popup_window(app.app);
        // Hiding cancels nothing: the call waits for the service.
        EXPECT_FALSE(call->settled()) << c.name;
        // Raised after the check above, so the call could not have settled because of an answer.
        go.raise();
        auto outcome = finish(call);
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        EXPECT_EQ(outcome.value, c.value) << c.name;
        // Neither case may put text on the channel, as the hiding came before the first piece.
        EXPECT_TRUE(outcome.chunks.empty()) << c.name;
    }
}

TEST_F(RewriteStaleness, BodyErrorAfterHidingAnswersNull) {
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        // Promises 100 bytes, of which 6 are sent before the connection closes. That is a broken
        // body, which a call still current would report as an error.
        connection.send(response_head(200, "OK", {"Content-Length: 100"}));
        connection.send(paced.first_piece);
        if (!paced.go.wait()) return;
        connection.close();
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(call).size() == 1; }));
    (void)hide_popup_window(app.app);
    paced.go.raise();
    auto outcome = finish(call);
    // The stale call swallows the body error and resolves with null, keeping the piece that came
    // before the hiding.
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.value, json(nullptr));
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"하나"});
}

TEST_F(RewriteStaleness, HidingThePopupEndsATrailerFloodAtOnce) {
    // Slow trailers, far from the limit: only the hiding can end the call.
    Signal trailing;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        // The chunk has six bytes, two syllables of three bytes each. The zero line then ends the
        // data and opens the trailers; the empty line that would finish the message is not sent.
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}) + "6\r\n본문\r\n0\r\n");
        // Runs until a send fails, which happens once the client has let the connection go.
        for (int i = 0; connection.send("x-t: slow\r\n"); ++i) {
            // Raised at the eleventh trailer line, after ten pauses of 20 ms, so the client has
            // been in the trailers for some 200 ms when the pop-up is hidden.
            if (i == 10) trailing.raise();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
    ASSERT_TRUE(trailing.wait());
    (void)hide_popup_window(app.app);
    auto outcome = finish(call);
    EXPECT_TRUE(outcome.resolved) << outcome.value.dump();
    EXPECT_EQ(outcome.value, json(nullptr));
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"본문"});
}

}  // namespace
}  // namespace lumeran
