// The `rewrite` command against a real HTTP service on the loopback
// interface: the exact request and the streamed answer.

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
using testing::answer_with;
using testing::full_response;
using testing::LoopbackService;
using testing::lowered_names;
using testing::response_head;
using testing::ServiceConnection;
using RewriteRequest = testing::RewriteFixture;
using RewriteStreaming = testing::RewriteFixture;

// The arguments, the stored code and the base suffix go in; body, target and authorization are
// what the service must have read. The authorization values form a list, so a repeated or missing
// header shows up as a difference.
struct RequestCase {
    const char* name;
    json args;
    json stored_code;
    std::string base_suffix;  // after the service's origin
    std::string body;
    std::string target;
    std::vector<std::string> authorization;
};

// The rows share one service, whose record of requests grows from row to row. Bodies are compared
// byte for byte: the keys stand in alphabetical order whatever order the arguments had, and
// arguments given as an array are matched to the fields by position (text, preset, note,
// regenerate).
TEST_F(RewriteRequest, ExactBytesOnTheWire) {
    LoopbackService service(answer_with("ok"));
    const std::vector<RequestCase> cases = {
        // clang-format off
        {"the plain example", args_for("abc"), json("test-code"), "",
         R"({"note":null,"preset":"report","regenerate":false,"text":"abc"})", "/api/rewrite", {"Bearer test-code"}},
        // clang-format on
        {"korean, a note and regenerate",
         json{{"text", "내일 회의 취소"}, {"preset", "notice"}, {"note", "짧게"}, {"regenerate", true}},
         json(" 코드\t123 \n"),
         "",
         R"({"note":"짧게","preset":"notice","regenerate":true,"text":"내일 회의 취소"})",
         "/api/rewrite",
         {"Bearer 코드\t123"}},
        {"empty note as an array",
         json::array({"a\"b\\c\n\x01", "peer", "", false}),
         json("c"),
         "",
         "{\"note\":\"\",\"preset\":\"peer\",\"regenerate\":false,\"text\":\"a\\\"b\\\\c\\n\\u0001\"}",
         "/api/rewrite",
         {"Bearer c"}},
        // clang-format off
        {"a base with a path and a trailing solidus", args_for("x"), json("c"), "/base/",
         R"({"note":null,"preset":"report","regenerate":false,"text":"x"})", "/base//api/rewrite", {"Bearer c"}},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Outer white space of the stored code is expected to be gone from the header while inner
        // white space stays: the code stored with a leading space and a trailing space and newline
        // is sent as 코드, a tab and 123.
        set_invite_code(c.stored_code);
        // The suffix is joined as it stands. A base ending in /base/ gives the target
        // /base//api/rewrite, with neither solidus dropped.
        use_service(service.origin() + c.base_suffix);
        // Taken before the call, because the requests of earlier rows are still in the record;
        // exactly one more may be there afterwards.
        const std::size_t before = service.requests().size();
        auto outcome = run(c.args);
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, std::vector<std::string>{"ok"}) << c.name;
        // A local copy, so the reference taken from its end stays valid for the rest of the
        // iteration.
        const auto requests = service.requests();
        // Stops the test when nothing was recorded, since the next line would otherwise read the
        // last element of a vector that may be empty.
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.target, c.target) << c.name;
        // The request line is cut at the first CRLF and compared whole, which also pins the
        // spacing and the protocol version.
        EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST " + c.target + " HTTP/1.1") << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        EXPECT_EQ(request.values("authorization"), c.authorization) << c.name;
        EXPECT_EQ(request.value("content-type"), "application/json") << c.name;
        EXPECT_EQ(request.value("accept"), "*/*") << c.name;
        // The length counts bytes, not characters: a Korean syllable in the body adds three.
        EXPECT_EQ(request.value("content-length"), std::to_string(c.body.size())) << c.name;
        EXPECT_EQ(request.value("host"), "127.0.0.1:" + std::to_string(service.port())) << c.name;
        // Nothing else: no user agent, no accept-encoding, no cookie, no expect, no chunked upload.
        const std::vector<std::string> names = {"accept", "authorization", "content-length", "content-type", "host"};
        // The vectors must match element by element, so an extra header fails the row, and so does
        // one of the five sent twice.
        EXPECT_EQ(lowered_names(request), names) << c.name << "\n" << request.head;
    }
}

// U+0000 written as the page's JSON writer writes it.
std::string with_escaped_nul(const std::string& text) {
    std::string out;
    // Works byte by byte, so multi-byte characters pass through unchanged. Both arms build a
    // std::string to give the conditional one type. An a, a NUL and a b become eight characters:
    // a, the six of the escape, and b. Quotes and backslashes are not escaped, so the texts must
    // hold none.
    for (char c : text) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
}

// Follows one text through the whole round: page message, parsed command, request body, streamed
// answer, channel message. The text is a real NUL inside the program and a six-character escape
// wherever it is written as JSON.
TEST_F(RewriteRequest, NulSurvivesFromThePageMessageToTheBodyAndBack) {
    using namespace std::string_literals;
    // The s suffix takes the length from the literal. Built from a plain pointer, the strings
    // would end at their first NUL and the second one would be empty.
    const std::vector<std::string> texts = {"앞\0뒤"s, "\0"s, "\0\0x\0"s, "끝\0"s};
    for (const auto& text : texts) {
        const std::string escaped = with_escaped_nul(text);
        // The script refers to the loop's text. The service is created inside the iteration and so
        // is gone before the next text is taken up.
        LoopbackService service([&](ServiceConnection& connection) {
            while (connection.read_request()) connection.send(full_response(200, "OK", text));
        });
        use_service(service.origin());
        // The page's message as its bridge posts it, read by the shell's own reader.
        const std::string message =
            R"({"id":7,"cmd":"rewrite","args":{"args":{"text":")" + escaped +
            R"(","preset":"report","note":null,"regenerate":false},"onChunk":{"__lumeranChannel":3}}})";
        auto request = bridge::parse_request(message);
        ASSERT_TRUE(request.ok()) << request.error().text;
        // The call is built by hand from the parser's result, so the command gets exactly what
        // came out of the message. The channel has to be attached under the argument's name before
        // the command starts.
        auto call = std::make_shared<testing::FakePageCall>(request->command, request->args);
        call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
        rewrite_command(app.app, call);
        auto outcome = finish(call);
        EXPECT_TRUE(outcome.resolved) << escaped << ": " << outcome.value.dump();
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u) << escaped;
        // The body carries the escape, not the raw byte, so each NUL counts as six bytes in the
        // content length checked below.
        const std::string body = R"({"note":null,"preset":"report","regenerate":false,"text":")" + escaped + "\"}";
        EXPECT_EQ(requests[0].body, body) << escaped;
        EXPECT_EQ(requests[0].value("content-length"), std::to_string(body.size())) << escaped;
        // The answer holding U+0000 reaches the page whole, escaped in the message's text.
        ASSERT_EQ(outcome.chunks, std::vector<std::string>{text}) << escaped;
        // The first check rules out a raw NUL anywhere in the message. The second looks for the
        // escaped text with its quotes, so the text must stand there as one complete JSON string.
        EXPECT_EQ(bridge::channel_message(3, 0, json(outcome.chunks[0])).find('\0'), std::string::npos);
        EXPECT_NE(bridge::channel_message(3, 0, json(outcome.chunks[0])).find("\"" + escaped + "\""),
                  std::string::npos);
    }
}

// Percent escapes in the user information are decoded before the base64 step: us%20er becomes us
// er and p%40ss:w becomes p@ss:w, where the second colon stays as part of the text. None of it may
// show in the target.
TEST_F(RewriteRequest, UserInformationBecomesBasicAuthorizationBeforeTheBearer) {
    LoopbackService service(answer_with("ok"));
    use_service("http://us%20er:p%40ss:w@127.0.0.1:" + std::to_string(service.port()));
    auto outcome = run(args_for("t"));
    EXPECT_TRUE(outcome.resolved) << outcome.value.dump();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/rewrite");
    // Both values are expected as separate headers and in this order; the comparison fails if one
    // replaces the other.
    EXPECT_EQ(requests[0].values("authorization"),
              (std::vector<std::string>{"Basic " + base64_encode("us er:p@ss:w"), "Bearer test-code"}));
}

// The calls run one after another, so each finds the connection of the one before idle. Three
// requests over one connection show that it was reused.
TEST_F(RewriteRequest, IdleConnectionIsReused) {
    LoopbackService service(answer_with("다시"));
    use_service(service.origin());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(args_for("t")).resolved);
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_EQ(service.connections(), 1u);
}

TEST_F(RewriteRequest, ARequestThatReachedTheServiceIsNotSentAgain) {
    // The first request leaves a pooled connection; the service reads the
    // second on it and drops the connection without a word.
    std::atomic<int> seen{0};
    // The counter lives outside the script and therefore counts over all connections. A request
    // repeated on a fresh connection would be recorded as a third.
    LoopbackService service([&](ServiceConnection& connection) {
        while (connection.read_request()) {
            if (++seen == 1) {
                connection.send(full_response(200, "OK", "one"));
            } else {
                connection.close();
                return;
            }
        }
    });
    use_service(service.origin());
    // Has to succeed, or there would be no idle connection for the second call to use.
    ASSERT_TRUE(run(args_for("first")).resolved);
    auto outcome = run(args_for("second"));
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, testing::rejection(network_error()));
    // One request for each call: the second fails as a network error rather than going out again.
    EXPECT_EQ(service.requests().size(), 2u);
}

// The three ways a response body can end: after a stated number of bytes, with a chunk of size
// zero, or when the connection closes.
enum class Framing { length, chunked, close_delimited };

// The pieces are what the service sends, the chunks what the channel must receive. Their numbers
// may differ: three pieces that together complete one character give one chunk. A trailer must
// bring its own CRLF, because it is written to the connection as it stands.
struct StreamCase {
    const char* name;
    int status;
    Framing framing;
    std::vector<std::string> pieces;
    std::vector<std::string> chunks;
    std::string trailer = "";
};

TEST_F(RewriteStreaming, PiecesReachTheChannelAsTheyArrive) {
    // A character left unfinished by one piece is held back and put in front of the next: 가나 with
    // a first byte, then the other two bytes with an exclamation mark, arrive as 가나 and 녕!. If the
    // body ends first, the held bytes are dropped and the call still succeeds.
    const std::vector<StreamCase> cases = {
        {"whole pieces", 200, Framing::length, {"안녕", "하세요"}, {"안녕", "하세요"}},
        {"a three-byte character split after its first byte",
         200,
         Framing::length,
         {"가나\xEB", "\x85\x95!"},
         {"가나", "녕!"}},
        {"pieces that only add to a character", 200, Framing::chunked, {"\xEB", "\x85", "\x95 끝"}, {"녕 끝"}},
        {"an answer ending mid-character", 200, Framing::length, {"완료", "\xEB\x85"}, {"완료"}},
        {"an empty body", 200, Framing::length, {}, {}},
        {"no content", 204, Framing::length, {}, {}},
        {"the last status of success", 299, Framing::length, {"마지막 ", "성공"}, {"마지막 ", "성공"}},
        {"chunked with trailers", 200, Framing::chunked, {"첫 ", "조각"}, {"첫 ", "조각"}, "X-Checksum: 1\r\n"},
        // clang-format off
        {"invalid UTF-8 in the middle", 201, Framing::chunked, {"ab\xFF", "c\xED\xA0\x80" "d", "끝"},
         {"ab\xEF\xBF\xBD", "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d", "끝"}},
        // clang-format on
        {"a body ended by closing", 200, Framing::close_delimited, {"닫으며 ", "끝"}, {"닫으며 ", "끝"}},
        {"four-byte character over three pieces", 200, Framing::length, {"\xF0\x9F", "\x98", "\x80"}, {"😀"}},
    };
    for (const auto& c : cases) {
        // The script compares this count with the bytes sent in the current case, so it has to
        // start from zero before the service gets a request.
        arrived = 0;
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            // The stated length is the sum of the pieces in bytes. For the character split after
            // its first byte that is 7 + 3 = 10.
            std::size_t total = 0;
            for (const auto& piece : c.pieces) total += piece.size();
            // A 204 has no body and gets no framing header at all. Its status is tested before the
            // framing, since its row also says length.
            std::vector<std::string> headers;
            // clang-format off
            if (c.status == 204) headers = {};
            else if (c.framing == Framing::length) headers = {"Content-Length: " + std::to_string(total)};
            else if (c.framing == Framing::chunked) headers = {"Transfer-Encoding: chunked"};
            else headers = {"Connection: close"};
            // clang-format on
            std::string reason = c.status == 204 ? "No Content" : "OK";
            connection.send(response_head(c.status, reason, headers));
            // Counts the bytes of the pieces without the chunk framing around them, because the
            // count waited for is one of body bytes.
            std::size_t sent = 0;
            for (const auto& piece : c.pieces) {
                if (c.framing == Framing::chunked)
                    connection.send_chunk(piece);
                else
                    connection.send(piece);
                sent += piece.size();
                // One piece at a time: the next goes once the client has taken this one in.
                if (!arrived_at_least(sent)) return;
            }
            // The chunk of size zero ends the data, then come the trailer lines if there are any,
            // and the empty line closes the message.
            if (c.framing == Framing::chunked) connection.send("0\r\n" + c.trailer + "\r\n");
            if (c.framing == Framing::close_delimited) connection.close();
            // Keeps the connection open after a length or chunked answer, so the client must find
            // the end from the framing and not from a close.
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        // Success carries null; the text itself travels through the channel alone.
        EXPECT_EQ(outcome.value, json(nullptr)) << c.name;
        EXPECT_EQ(outcome.chunks, c.chunks) << c.name;
    }
}

TEST_F(RewriteStreaming, InterimHeadsAreNotTheAnswer) {
    const std::string early_hints = response_head(103, "Early Hints", {"Link: </style.css>; rel=preload"});
    const std::string continue_head = response_head(100, "Continue", {});
    // The answer holds all the bytes the service writes, interim heads included. The value is null
    // for a success and the rejection for an error.
    struct Case {
        const char* name;
        std::string answer;
        bool resolved;
        json value;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"103 then the answer", early_hints + full_response(200, "OK", "본문"), true, json(nullptr), {"본문"}},
        {"100 and 103 then the answer",
         continue_head + early_hints + full_response(200, "OK", "본문"),
         true,
         json(nullptr),
         {"본문"}},
        {"103 with a location then the answer",
         response_head(103, "Early Hints", {"Location: /elsewhere"}) + full_response(200, "OK", "본문"),
         true,
         json(nullptr),
         {"본문"}},
        {"103 then the service's error",
         // clang-format off
         early_hints + full_response(401, "Unauthorized", R"({"error":"invalid_code","message":"코드 확인"})"), false,
         testing::rejection({"invalid_code", "코드 확인"}), {}},
        {"103 then an error without a body", early_hints + full_response(500, "Internal Server Error", ""), false,
         testing::rejection(server_error(500)), {}},
        // clang-format on
    };
    for (const auto& c : cases) {
        LoopbackService service([&](ServiceConnection& connection) {
            // Interim heads and final answer go out in one send, so the client has to tell them
            // apart by itself.
            if (connection.read_request()) connection.send(c.answer);
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        EXPECT_EQ(outcome.value, c.value) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, c.chunks) << c.name;
        // One request in every case: a Location in a 103 head must not be followed as a redirect.
        EXPECT_EQ(service.requests().size(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace lumeran
