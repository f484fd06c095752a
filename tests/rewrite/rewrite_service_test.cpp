// The `rewrite` command against a real HTTP service on the loopback
// interface: the exact request, the streamed answer, every error, staleness,
// proxies and redirects.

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

using RewriteRequest = testing::RewriteFixture;
using RewriteStreaming = testing::RewriteFixture;
using RewriteErrors = testing::RewriteFixture;
using RewriteStaleness = testing::RewriteFixture;
using RewriteProxies = testing::RewriteFixture;
using RewriteRedirects = testing::RewriteFixture;

std::vector<std::string> lowered_names(const testing::ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Answers every request with the same text.
LoopbackService::Script answer_with(std::string text) {
    return [text](ServiceConnection& connection) {
        while (connection.read_request()) connection.send(full_response(200, "OK", text));
    };
}

struct RequestCase {
    const char* name;
    json args;
    json stored_code;
    std::string base_suffix;  // after the service's origin
    std::string body;
    std::string target;
    std::vector<std::string> authorization;
};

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
        set_invite_code(c.stored_code);
        use_service(service.origin() + c.base_suffix);
        const std::size_t before = service.requests().size();
        auto outcome = run(c.args);
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, std::vector<std::string>{"ok"}) << c.name;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.target, c.target) << c.name;
        EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST " + c.target + " HTTP/1.1") << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        EXPECT_EQ(request.values("authorization"), c.authorization) << c.name;
        EXPECT_EQ(request.value("content-type"), "application/json") << c.name;
        EXPECT_EQ(request.value("accept"), "*/*") << c.name;
        EXPECT_EQ(request.value("content-length"), std::to_string(c.body.size())) << c.name;
        EXPECT_EQ(request.value("host"), "127.0.0.1:" + std::to_string(service.port())) << c.name;
        // Nothing else: no user agent, no accept-encoding, no cookie, no expect, no chunked upload.
        const std::vector<std::string> names = {"accept", "authorization", "content-length", "content-type", "host"};
        EXPECT_EQ(lowered_names(request), names) << c.name << "\n" << request.head;
    }
}

// U+0000 written as the page's JSON writer writes it.
std::string with_escaped_nul(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
}

TEST_F(RewriteRequest, NulSurvivesFromThePageMessageToTheBodyAndBack) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {"앞\0뒤"s, "\0"s, "\0\0x\0"s, "끝\0"s};
    for (const auto& text : texts) {
        const std::string escaped = with_escaped_nul(text);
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
        auto call = std::make_shared<testing::FakePageCall>(request->command, request->args);
        call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
        rewrite_command(app.app, call);
        auto outcome = finish(call);
        EXPECT_TRUE(outcome.resolved) << escaped << ": " << outcome.value.dump();
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u) << escaped;
        const std::string body = R"({"note":null,"preset":"report","regenerate":false,"text":")" + escaped + "\"}";
        EXPECT_EQ(requests[0].body, body) << escaped;
        EXPECT_EQ(requests[0].value("content-length"), std::to_string(body.size())) << escaped;
        // The answer holding U+0000 reaches the page whole, escaped in the message's text.
        ASSERT_EQ(outcome.chunks, std::vector<std::string>{text}) << escaped;
        EXPECT_EQ(bridge::channel_message(3, 0, json(outcome.chunks[0])).find('\0'), std::string::npos);
        EXPECT_NE(bridge::channel_message(3, 0, json(outcome.chunks[0])).find("\"" + escaped + "\""),
                  std::string::npos);
    }
}

TEST_F(RewriteRequest, UserInformationBecomesBasicAuthorizationBeforeTheBearer) {
    LoopbackService service(answer_with("ok"));
    use_service("http://us%20er:p%40ss:w@127.0.0.1:" + std::to_string(service.port()));
    auto outcome = run(args_for("t"));
    EXPECT_TRUE(outcome.resolved) << outcome.value.dump();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/rewrite");
    EXPECT_EQ(requests[0].values("authorization"),
              (std::vector<std::string>{"Basic " + base64_encode("us er:p@ss:w"), "Bearer test-code"}));
}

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
    ASSERT_TRUE(run(args_for("first")).resolved);
    auto outcome = run(args_for("second"));
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, testing::rejection(network_error()));
    EXPECT_EQ(service.requests().size(), 2u);
}

enum class Framing { length, chunked, close_delimited };

struct StreamCase {
    const char* name;
    int status;
    Framing framing;
    std::vector<std::string> pieces;
    std::vector<std::string> chunks;
    std::string trailer = "";
};

TEST_F(RewriteStreaming, PiecesReachTheChannelAsTheyArrive) {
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
        arrived = 0;
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            std::size_t total = 0;
            for (const auto& piece : c.pieces) total += piece.size();
            std::vector<std::string> headers;
            // clang-format off
            if (c.status == 204) headers = {};
            else if (c.framing == Framing::length) headers = {"Content-Length: " + std::to_string(total)};
            else if (c.framing == Framing::chunked) headers = {"Transfer-Encoding: chunked"};
            else headers = {"Connection: close"};
            // clang-format on
            std::string reason = c.status == 204 ? "No Content" : "OK";
            connection.send(response_head(c.status, reason, headers));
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
            if (c.framing == Framing::chunked) connection.send("0\r\n" + c.trailer + "\r\n");
            if (c.framing == Framing::close_delimited) connection.close();
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.value, json(nullptr)) << c.name;
        EXPECT_EQ(outcome.chunks, c.chunks) << c.name;
    }
}

struct ErrorCase {
    const char* name;
    std::string answer;  // sent after the request is read; the connection then closes
    RewriteError error;
};

TEST_F(RewriteErrors, AnswersThatAreNotASuccess) {
    const std::vector<ErrorCase> cases = {
        {"401 with the service's error",
         full_response(401, "Unauthorized", R"({"error":"invalid_code","message":"초대 코드가 맞지 않아요."})"),
         {"invalid_code", "초대 코드가 맞지 않아요."}},
        {"500 with an html body",
         full_response(500, "Oops", "<html><body>Internal Server Error</body></html>", {"Content-Type: text/html"}),
         server_error(500)},
        {"304 with an empty body", response_head(304, "Not Modified", {}), server_error(304)},
        {"520", full_response(520, "Whatever", "{}"), server_error(520)},
        {"extra key",
         full_response(429, "Too Many Requests", R"({"error":"quota","message":"잠시 뒤에","retry":30})"),
         {"quota", "잠시 뒤에"}},
        {"numeric error", full_response(400, "Bad Request", R"({"error":400,"message":"bad"})"), server_error(400)},
        {"repeated message", full_response(403, "Forbidden", R"({"error":"e","message":"a","message":"b"})"),
         server_error(403)},
        {"array form",
         full_response(402, "Payment Required", R"(["quota","한도를 넘었어요."])"),
         {"quota", "한도를 넘었어요."}},
        {"error body cut short", response_head(502, "Bad Gateway", {"Content-Length: 100"}) + R"({"error":"e",)",
         server_error(502)},
        {"3xx without a location", full_response(300, "Multiple Choices", ""), server_error(300)},
        {"the first status past success, with the service's error",
         full_response(300, "Multiple Choices", R"({"error":"moved","message":"주소가 바뀌었어요."})"),
         {"moved", "주소가 바뀌었어요."}},
        {"no answer at all", "", network_error()},
        {"not HTTP", "hello\r\n\r\n", network_error()},
        {"success cut short", response_head(200, "OK", {"Content-Length: 100"}) + "일부", body_broken_error()},
        {"broken chunked coding", response_head(200, "OK", {"Transfer-Encoding: chunked"}) + "zz\r\n",
         body_broken_error()},
    };
    for (const auto& c : cases) {
        LoopbackService service([&](ServiceConnection& connection) {
            if (connection.read_request()) connection.send(c.answer);
            connection.close();
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_FALSE(outcome.resolved) << c.name;
        EXPECT_EQ(outcome.value, testing::rejection(c.error)) << c.name << ": " << outcome.value.dump();
    }
}

// A service error padded with an extra key to exactly this many bytes.
std::string padded_service_error(std::size_t bytes) {
    const std::string head = R"({"error":"quota","message":"한도를 넘었어요.","pad":")";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST_F(RewriteErrors, AnErrorBodyIsReadUpTo64KiB) {
    const RewriteError quota{"quota", "한도를 넘었어요."};
    struct Case {
        const char* name;
        std::size_t bytes;  // 0: endless
        bool chunked;
        RewriteError error;
    };
    const std::vector<Case> cases = {
        {"exactly 64 KiB", 64 * 1024, false, quota},
        {"exactly 64 KiB, chunked", 64 * 1024, true, quota},
        {"one byte more", 64 * 1024 + 1, false, server_error(503)},
        {"one byte more, chunked", 64 * 1024 + 1, true, server_error(503)},
        {"endless", 0, true, server_error(503)},
    };
    for (const auto& c : cases) {
        std::atomic<std::size_t> sent{0};
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            if (c.bytes == 0) {
                // Until the client lets go; an unbounded reader would take it all.
                connection.send(response_head(503, "Service Unavailable", {"Transfer-Encoding: chunked"}));
                const std::string piece(16 * 1024, 'x');
                while (connection.send_chunk(piece)) sent += piece.size();
                return;
            }
            const std::string body = padded_service_error(c.bytes);
            if (!c.chunked) {
                connection.send(full_response(503, "Service Unavailable", body));
            } else {
                connection.send(response_head(503, "Service Unavailable", {"Transfer-Encoding: chunked"}));
                for (std::size_t at = 0; at < body.size(); at += 1000) connection.send_chunk(body.substr(at, 1000));
                connection.send("0\r\n\r\n");
            }
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_FALSE(outcome.resolved) << c.name;
        EXPECT_EQ(outcome.value, testing::rejection(c.error)) << c.name << ": " << outcome.value.dump();
    }
}

TEST_F(RewriteErrors, AnAnswerPastItsLimitEndsAsBroken) {
    struct Case {
        const char* name;
        std::size_t text_bytes;
        std::size_t answer_bytes;  // 0: endless
        bool resolved;
    };
    const std::size_t limit_for_1000 = 1000 * 64 + 1024 * 1024;
    // The head's lines take from the same limit: the most body that fits
    // beside the head with its Content-Length.
    const auto body_beside_head = [](std::size_t limit) {
        std::size_t body = limit;
        for (int i = 0; i < 3; ++i)
            body = limit - response_head(200, "OK", {"Content-Length: " + std::to_string(body)}).size();
        return body;
    };
    const std::vector<Case> cases = {
        {"exactly the limit", 1000, body_beside_head(limit_for_1000), true},
        {"one byte past it", 1000, body_beside_head(limit_for_1000) + 1, false},
        {"an empty text still gets its mebibyte", 0, body_beside_head(1024 * 1024), true},
        {"endless", 1, 0, false},
    };
    for (const auto& c : cases) {
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            const std::string piece(4096, 'a');
            if (c.answer_bytes == 0) {
                connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
                while (connection.send_chunk(piece)) {}
                return;
            }
            connection.send(response_head(200, "OK", {"Content-Length: " + std::to_string(c.answer_bytes)}));
            for (std::size_t left = c.answer_bytes; left > 0;) {
                const std::size_t n = std::min(left, piece.size());
                if (!connection.send(std::string_view(piece).substr(0, n))) return;
                left -= n;
            }
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for(std::string(c.text_bytes, 'q')));
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        std::size_t shown = 0;
        for (const auto& chunk : outcome.chunks) shown += chunk.size();
        if (c.resolved) {
            EXPECT_EQ(outcome.value, json(nullptr)) << c.name;
            EXPECT_EQ(shown, c.answer_bytes) << c.name;
        } else {
            EXPECT_EQ(outcome.value, testing::rejection(body_broken_error())) << c.name << ": " << outcome.value.dump();
            // What was shown stays: everything up to the piece that passed the limit.
            EXPECT_GT(shown, 0u) << c.name;
            EXPECT_LE(shown, c.text_bytes * 64 + 1024 * 1024) << c.name;
        }
    }
}

TEST_F(RewriteStreaming, InterimHeadsAreNotTheAnswer) {
    const std::string early_hints = response_head(103, "Early Hints", {"Link: </style.css>; rel=preload"});
    const std::string continue_head = response_head(100, "Continue", {});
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
            if (connection.read_request()) connection.send(c.answer);
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        EXPECT_EQ(outcome.value, c.value) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, c.chunks) << c.name;
        EXPECT_EQ(service.requests().size(), 1u) << c.name;
    }
}

TEST_F(RewriteErrors, BodyErrorKeepsWhatWasSent) {
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        connection.send(response_head(200, "OK", {"Content-Length: 100"}));
        connection.send("앞부분");
        if (arrived_at_least(9)) connection.close();
    });
    use_service(service.origin());
    auto outcome = run(args_for("t"));
    EXPECT_EQ(outcome.value, testing::rejection(body_broken_error()));
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"앞부분"});
}

TEST_F(RewriteErrors, FailuresBeforeAnyConnection) {
    LoopbackService service(answer_with("never"));
    const auto port = std::to_string(service.port());
    struct Case {
        const char* name;
        std::string base;
        std::optional<json> stored_code;
        RewriteError error;
    };
    const std::vector<Case> cases = {
        {"no invite code", "http://127.0.0.1:" + port, std::nullopt, no_code_error()},
        {"blank invite code", "http://127.0.0.1:" + port, json(" \n "), no_code_error()},
        {"an address without a scheme", "127.0.0.1:" + port, json("c"), network_error()},
        {"an empty address", "", json("c"), network_error()},
        {"an address without a host", "http://:" + port, json("c"), network_error()},
        {"another scheme", "ftp://127.0.0.1:" + port, json("c"), network_error()},
        {"a code with a line feed", "http://127.0.0.1:" + port, json("ab\ncd"), network_error()},
        {"a code with a delete byte", "http://127.0.0.1:" + port,
         json("ab\x7f"
              "cd"),
         network_error()},
    };
    for (const auto& c : cases) {
        if (c.stored_code)
            set_invite_code(*c.stored_code);
        else
            remove_invite_code();
        use_service(c.base);
        const auto before = app.generation();
        auto outcome = run(args_for("t"));
        EXPECT_FALSE(outcome.resolved) << c.name;
        EXPECT_EQ(outcome.value, testing::rejection(c.error)) << c.name;
        EXPECT_EQ(app.generation(), before + 1) << c.name;
        EXPECT_TRUE(outcome.chunks.empty()) << c.name;
    }
    EXPECT_EQ(service.connections(), 0u);
}

TEST_F(RewriteErrors, RefusedConnection) {
    use_service("http://127.0.0.1:" + std::to_string(testing::refused_port()));
    auto outcome = run(args_for("t"));
    EXPECT_EQ(outcome.value, testing::rejection(network_error()));
}

TEST_F(RewriteErrors, ChannelThatCannotDeliver) {
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk("하나");
        while (connection.read_request()) {}
    });
    use_service(service.origin());
    auto outcome = finish(start(args_for("t"), true));
    EXPECT_EQ(outcome.value, testing::rejection(internal_error("channel closed")));
    EXPECT_TRUE(outcome.chunks.empty());
}

// A script for two calls told apart by their text: "first" streams its
// answer a piece at a time, each on the test's signal.
struct PacedAnswer {
    Signal request_read, go;
    std::string first_piece = "하나";
    std::string second_piece = "둘";

    // The chunked answer: the first piece at once, the second on the signal,
    // then the connection is held until the client lets it go.
    void stream(ServiceConnection& connection) {
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk(first_piece);
        if (!go.wait()) return;
        connection.send_chunk(second_piece);
        connection.send("0\r\n\r\n");
        while (connection.read_request()) {}
    }
};

TEST_F(RewriteStaleness, ASecondCallSilencesTheFirst) {
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        auto request = connection.read_request();
        if (!request) return;
        if (request->body.find("\"first\"") == std::string::npos) {
            connection.send(full_response(200, "OK", "새 답"));
            return;
        }
        paced.stream(connection);
    });
    use_service(service.origin());
    auto first = start(args_for("first"));
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(first).size() == 1; }));
    auto second = run(args_for("second"));
    EXPECT_TRUE(second.resolved);
    EXPECT_EQ(second.chunks, std::vector<std::string>{"새 답"});
    paced.go.raise();
    auto outcome = finish(first);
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
    remove_invite_code();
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
        connection.send(response_head(200, "OK", {"Content-Length: 9"}));
        connection.send(paced.first_piece);
        if (!paced.go.wait()) return;
        connection.send("셋");
        while (connection.read_request()) {}
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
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
        go.raise();
        auto outcome = finish(call);
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        EXPECT_EQ(outcome.value, c.value) << c.name;
        EXPECT_TRUE(outcome.chunks.empty()) << c.name;
    }
}

TEST_F(RewriteStaleness, BodyErrorAfterHidingAnswersNull) {
    PacedAnswer paced;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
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
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.value, json(nullptr));
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"하나"});
}

struct ProxyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;  // "{proxy}" stands for the proxy's origin
    bool through_proxy;
};

TEST_F(RewriteProxies, TheEnvironmentDecidesWhetherTheProxySeesTheRequest) {
    const std::vector<ProxyCase> cases = {
        {"HTTP_PROXY", {{"HTTP_PROXY", "{proxy}"}}, true},
        {"http_proxy", {{"http_proxy", "{proxy}"}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", "{proxy}"}}, true},
        {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", "{proxy}"}}, false},
        {"NO_PROXY covers the host", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy as a wildcard", {{"HTTP_PROXY", "{proxy}"}, {"no_proxy", "*"}}, false},
        {"REQUEST_METHOD set", {{"HTTP_PROXY", "{proxy}"}, {"REQUEST_METHOD", "POST"}}, false},
    };
    for (const auto& c : cases) {
        LoopbackService service(answer_with("직접"));
        LoopbackService proxy(answer_with("프록시"));
        use_service(service.origin());
        for (const auto& [name, value] : c.env) {
            const std::string text = value == "{proxy}" ? proxy.origin() : value;
            ::setenv(name.c_str(), text.c_str(), 1);
        }
        auto outcome = run(args_for("t"));
        for (const auto& [name, value] : c.env) ::unsetenv(name.c_str());
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, std::vector<std::string>{c.through_proxy ? "프록시" : "직접"}) << c.name;
        if (c.through_proxy) {
            const auto requests = proxy.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            EXPECT_EQ(requests[0].target, service.origin() + "/api/rewrite") << c.name;
            EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer test-code"}) << c.name;
            EXPECT_EQ(service.connections(), 0u) << c.name;
        } else {
            EXPECT_EQ(proxy.connections(), 0u) << c.name;
        }
    }
}

TEST_F(RewriteProxies, WithoutAUsableVariableTheBuiltInOriginIsUsed) {
    // The built-in origin is https: a proxy is asked for a tunnel to it, which
    // shows the address offline; the refused tunnel is a network failure.
    auto parsed = parse_service_url(std::string(DEFAULT_SERVER_URL) + REWRITE_PATH);
    ASSERT_TRUE(parsed.ok());
    std::string host = parsed.value().url.substr(std::string("https://").size());
    host = host.substr(0, host.find('/'));
    for (const std::optional<std::string>& variable :
         {std::optional<std::string>(), std::optional<std::string>("http://127.0.0.1:1/\xFF")}) {
        LoopbackService proxy([](ServiceConnection& connection) {
            if (connection.read_request()) connection.send(full_response(403, "Forbidden", ""));
        });
        if (variable)
            use_service(*variable);
        else
            ::unsetenv("LUMERAN_SERVER_URL");
        ::setenv("HTTPS_PROXY", proxy.origin().c_str(), 1);
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.value, testing::rejection(network_error()));
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "CONNECT");
        EXPECT_EQ(requests[0].target, host + ":443");
    }
}

// Answers the first `hops` requests with a redirect, each to a path of its own.
LoopbackService::Script redirects(int status, int hops, std::atomic<int>& count) {
    return [status, hops, &count](ServiceConnection& connection) {
        while (connection.read_request()) {
            const int n = ++count;
            if (n <= hops) {
                connection.send(full_response(status, "Redirect", "", {"Location: /hop" + std::to_string(n)}));
            } else {
                connection.send(full_response(200, "OK", "도착"));
            }
        }
    };
}

TEST_F(RewriteRedirects, A307KeepsThePostAndItsBody) {
    std::atomic<int> count{0};
    LoopbackService service(redirects(307, 1, count));
    use_service(service.origin());
    auto outcome = run(args_for("옮겨도 같은 본문"));
    EXPECT_TRUE(outcome.resolved) << outcome.value.dump();
    EXPECT_EQ(outcome.chunks, std::vector<std::string>{"도착"});
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/hop1");
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].value("content-type"), "application/json");
}

TEST_F(RewriteRedirects, OnlyTheFiveRedirectStatusesAreFollowed) {
    struct Case {
        int status;
        bool followed;
    };
    const std::vector<Case> cases = {
        {300, false}, {304, false}, {305, false}, {306, false}, {399, false},
        {301, true},  {302, true},  {303, true},  {307, true},  {308, true},
    };
    for (const auto& c : cases) {
        std::atomic<int> count{0};
        LoopbackService service(redirects(c.status, 1, count));
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.resolved, c.followed) << c.status;
        if (c.followed) {
            EXPECT_EQ(outcome.chunks, std::vector<std::string>{"도착"}) << c.status;
            EXPECT_EQ(service.requests().size(), 2u) << c.status;
        } else {
            EXPECT_EQ(outcome.value, testing::rejection(server_error(c.status)))
                << c.status << ": " << outcome.value.dump();
            // The POST is not sent again.
            EXPECT_EQ(service.requests().size(), 1u) << c.status;
        }
    }
}

TEST_F(RewriteRedirects, TenAreFollowedAndAnEleventhFails) {
    struct Case {
        int hops;
        bool resolved;
    };
    for (const Case c : {Case{10, true}, Case{11, false}}) {
        std::atomic<int> count{0};
        LoopbackService service(redirects(308, c.hops, count));
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.resolved, c.resolved) << c.hops;
        if (c.resolved)
            EXPECT_EQ(outcome.chunks, std::vector<std::string>{"도착"});
        else
            EXPECT_EQ(outcome.value, testing::rejection(network_error())) << c.hops;
        EXPECT_EQ(count.load(), 11) << c.hops;
    }
}

// Whoever answers for the service may point the request at this machine's
// own files or at another kind of server; nothing from there may stream into
// the pop-up, and so onto the clipboard.
TEST_F(RewriteRedirects, ARedirectOutOfHttpIsNeitherFollowedNorRead) {
    testing::TempDir dir;
    // In the form of the service's error, whose message the pop-up shows.
    const std::string secret = "사용자의 메모: private";
    const auto file = dir.path() / "notes.json";
    std::ofstream(file, std::ios::binary) << R"({"error":"notes","message":")" << secret << R"("})";
    // An FTP server: a client that came would show in its count.
    LoopbackService ftp([](ServiceConnection& connection) {
        connection.send("421 closing\r\n");
        connection.close();
    });
    struct Case {
        const char* name;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"a local file", "file://" + file.string()},
        {"a local file without a host", "file:" + file.string()},
        {"an FTP server", "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/notes.json"},
    };
    for (const auto& c : cases) {
        arrived = 0;
        LoopbackService service([&](ServiceConnection& connection) {
            while (connection.read_request())
                connection.send(full_response(307, "Temporary Redirect", "", {"Location: " + c.location}));
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_FALSE(outcome.resolved) << c.name;
        EXPECT_EQ(outcome.value, testing::rejection(network_error())) << c.name << ": " << outcome.value.dump();
        EXPECT_TRUE(outcome.chunks.empty()) << c.name;
        EXPECT_EQ(arrived.load(), 0u) << c.name << ": bytes from the redirect's target reached the client";
        EXPECT_EQ(outcome.value.dump().find(secret), std::string::npos) << c.name << ": the file is shown";
        EXPECT_EQ(service.requests().size(), 1u) << c.name;
    }
    EXPECT_EQ(ftp.connections(), 0u) << "the request was sent on to the FTP server";
}

}  // namespace
}  // namespace lumeran

namespace lumeran {
namespace {

// The last hold on the client can be a rewrite still running on the
// client's own thread; dropping it there must neither hang nor crash.
TEST(RewriteLifetime, TheClientMayBeDroppedFromItsOwnThread) {
    for (const char* name : testing::PROXY_VARIABLES) ::unsetenv(name);
    Signal go;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk("하나");
        if (!go.wait()) return;
        connection.send_chunk("둘");
        connection.send("0\r\n\r\n");
    });
    ::setenv("LUMERAN_SERVER_URL", service.origin().c_str(), 1);
    testing::TestApp app;
    {
        auto client = create_http_client();
        ASSERT_TRUE(client.ok());
        app.app->rewrite_state->http_client = client.value();
    }
    open_settings_store(app.app).value()->set("inviteCode", "c");
    auto call =
        std::make_shared<testing::FakePageCall>("rewrite", json{{"args", testing::args_for_text("t")}, {"onChunk", 1}});
    call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
    rewrite_command(app.app, call);
    ASSERT_TRUE(testing::eventually([&] { return call->channels["onChunk"]->snapshot().size() == 1; }));
    app.app->rewrite_state.reset();
    go.raise();
    ASSERT_TRUE(testing::eventually([&] { return call->settled(); }));
    EXPECT_TRUE(call->wait());
    EXPECT_EQ(call->channels["onChunk"]->snapshot().size(), 2u);
    ::unsetenv("LUMERAN_SERVER_URL");
}

}  // namespace
}  // namespace lumeran

namespace lumeran {
namespace {

// What a TLS client hello offers, read from its extensions.
struct HelloOffer {
    std::vector<std::string> protocols;  // ALPN names
    std::vector<unsigned> versions;      // supported_versions
};

std::optional<HelloOffer> read_client_hello(ServiceConnection& connection) {
    auto record = connection.read_bytes(5);
    if (!record || (*record)[0] != 0x16) return std::nullopt;
    const std::size_t length = (std::size_t((unsigned char)(*record)[3]) << 8) | (unsigned char)(*record)[4];
    auto body = connection.read_bytes(length);
    if (!body) return std::nullopt;
    const auto byte = [&](std::size_t i) -> std::size_t { return i < body->size() ? (unsigned char)(*body)[i] : 0; };
    const auto u16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
    if (byte(0) != 1) return std::nullopt;  // ClientHello
    std::size_t pos = 4 + 2 + 32;           // handshake header, version, random
    pos += 1 + byte(pos);                   // session id
    pos += 2 + u16(pos);                    // cipher suites
    pos += 1 + byte(pos);                   // compression methods
    const std::size_t end = pos + 2 + u16(pos);
    pos += 2;
    HelloOffer offer;
    while (pos + 4 <= end && pos + 4 <= body->size()) {
        const std::size_t type = u16(pos), size = u16(pos + 2);
        const std::size_t data = pos + 4;
        if (type == 16) {  // application_layer_protocol_negotiation
            for (std::size_t p = data + 2; p < data + size; p += 1 + byte(p))
                offer.protocols.push_back(body->substr(p + 1, byte(p)));
        } else if (type == 43) {  // supported_versions
            for (std::size_t p = data + 1; p < data + 1 + byte(data); p += 2)
                offer.versions.push_back(unsigned(u16(p)));
        }
        pos = data + size;
    }
    return offer;
}

using RewriteTls = testing::RewriteFixture;

TEST_F(RewriteTls, HelloOffersOnlyHttp11OverTls12And13) {
    std::optional<HelloOffer> offer;
    Signal read;
    LoopbackService service([&](ServiceConnection& connection) {
        offer = read_client_hello(connection);
        read.raise();
        // Not a TLS server: the handshake ends here.
        connection.close();
    });
    use_service("https://127.0.0.1:" + std::to_string(service.port()));
    auto outcome = run(args_for("t"));
    EXPECT_EQ(outcome.value, testing::rejection(network_error()));
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->protocols, std::vector<std::string>{"http/1.1"});
    std::vector<unsigned> versions = offer->versions;
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<unsigned>{0x0303, 0x0304}));
}

TEST_F(RewriteTls, TheServiceCertificateIsChecked) {
    auto certificates = testing::TestCertificates::make();
    ASSERT_TRUE(certificates) << "the openssl command could not make the test's certificates";
    struct Case {
        const char* name;
        bool trust_test_authority;
        bool other_name;
        bool streams;
    };
    const std::vector<Case> cases = {
        {"a certificate the system does not trust", false, false, false},
        {"the same certificate with its authority trusted", true, false, true},
        {"a trusted certificate for another name", true, true, false},
    };
    for (const auto& c : cases) {
        LoopbackService service(answer_with("안전한 답"));
        testing::TlsFront front(c.other_name ? certificates->other_name_cert() : certificates->loopback_cert(),
                                c.other_name ? certificates->other_name_key() : certificates->loopback_key(),
                                service.port());
        ASSERT_NE(front.port(), 0) << "the TLS front did not start";
        HttpClientOptions options;
        if (c.trust_test_authority) options.ca_file = certificates->ca_file();
        use_client(options);
        use_service(front.origin());
        auto outcome = run(args_for("t"));
        std::string shown;
        for (const auto& chunk : outcome.chunks) shown += chunk;
        if (c.streams) {
            EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
            EXPECT_EQ(shown, "안전한 답") << c.name;
            const auto requests = service.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer test-code"}) << c.name;
        } else {
            EXPECT_EQ(outcome.value, testing::rejection(network_error())) << c.name << ": " << outcome.value.dump();
            EXPECT_TRUE(shown.empty()) << c.name;
            // The handshake was refused, so not one byte of the request went out.
            EXPECT_EQ(service.connections(), 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace lumeran

namespace lumeran {
namespace {

// The client's end of a loopback connection lives in this very process, so
// its socket options can be read back.
struct KeepAlive {
    int enabled = -1, idle = -1, interval = -1, probes = -1;
};

std::optional<KeepAlive> client_keep_alive(std::uint16_t client_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::optional<KeepAlive> found;
    while (dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != client_port)
            continue;
        KeepAlive k;
        socklen_t length = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.enabled, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.probes, &length);
        found = k;
    }
    ::closedir(dir);
    return found;
}

using RewriteConnection = testing::RewriteFixture;

TEST_F(RewriteConnection, KeepAliveProbesAfter15SecondsEvery15GivingUpAfter3) {
    std::atomic<int> client_port{0};
    Signal checked;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        ::getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &size);
        client_port = ntohs(peer.sin_port);
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk("잠시");
        if (!checked.wait()) return;
        connection.send("0\r\n\r\n");
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(call).size() == 1; }));
    const auto keep_alive = client_keep_alive(std::uint16_t(client_port.load()));
    checked.raise();
    EXPECT_TRUE(finish(call).resolved);
    ASSERT_TRUE(keep_alive.has_value());
    EXPECT_NE(keep_alive->enabled, 0);
    EXPECT_EQ(keep_alive->idle, 15);
    EXPECT_EQ(keep_alive->interval, 15);
    EXPECT_EQ(keep_alive->probes, 3);
}

TEST_F(RewriteErrors, HostileHeadsAndTrailersEndWithinTheAnswersLimit) {
    const std::string line = "x-t: " + std::string(1000, 'a') + "\r\n";
    const std::string body_then_trailers =
        response_head(200, "OK", {"Transfer-Encoding: chunked", "Trailer: x-t"}) + "6\r\n본문\r\n0\r\n";
    // An endless flood stops at 128 MiB, far past any limit, and then holds
    // the answer open: the call has to end on its own.
    enum class Flood { endless, bytes_16_mib };
    struct Case {
        const char* name;
        std::string start;  // sent before the flood of lines
        std::string line;   // sent again and again
        Flood flood;
        json value;
        std::vector<std::string> chunks;
        std::size_t text_bytes = 1;
    };
    const std::vector<Case> cases = {
        {"endless trailers after the last chunk",
         body_then_trailers,
         line,
         Flood::endless,
         testing::rejection(body_broken_error()),
         {"본문"}},
        // A long text allows a long answer, not a long run of lines that the client keeps.
        {"endless trailers after the answer to a long text",
         body_then_trailers,
         line,
         Flood::endless,
         testing::rejection(body_broken_error()),
         {"본문"},
         std::size_t(1) << 20},
        {"a flood of trailers after a valid body",
         body_then_trailers,
         line,
         Flood::bytes_16_mib,
         testing::rejection(body_broken_error()),
         {"본문"}},
        {"an endless head", "HTTP/1.1 200 OK\r\n", line, Flood::endless, testing::rejection(network_error()), {}},
        {"endless interim answers",
         "",
         "HTTP/1.1 100 Continue\r\n" + line + "\r\n",
         Flood::endless,
         testing::rejection(network_error()),
         {}},
        {"endless trailers after an error answer",
         response_head(503, "Service Unavailable", {"Transfer-Encoding: chunked"}) + "2\r\n{}\r\n0\r\n",
         line,
         Flood::endless,
         testing::rejection(server_error(503)),
         {}},
    };
    for (const auto& c : cases) {
        std::atomic<std::size_t> flooded{0};
        LoopbackService service([&](ServiceConnection& connection) {
            if (!connection.read_request()) return;
            if (!connection.send(c.start)) return;
            const std::size_t most = c.flood == Flood::endless ? std::size_t(128) << 20 : 16u << 20;
            std::string batch;
            while (batch.size() < 64 * 1024) batch += c.line;
            while (flooded < most && connection.send(batch)) flooded += batch.size();
            if (c.flood != Flood::endless) connection.send("\r\n");
            while (connection.read_request()) {}
        });
        use_service(service.origin());
        testing::MemoryWatch memory;
        auto outcome = run(args_for(std::string(c.text_bytes, 't')));
        const std::size_t growth = memory.growth();
        EXPECT_EQ(outcome.value, c.value) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, c.chunks) << c.name;
        // The lines take at most a mebibyte, whatever the text; libcurl's own
        // record of them comes on top of it.
        EXPECT_LT(growth, std::size_t(32) << 20) << c.name;
        std::printf("%s: %zu bytes of lines sent, memory grew %zu KiB\n", c.name, flooded.load(), growth >> 10);
    }
}

TEST_F(RewriteStaleness, HidingThePopupEndsATrailerFloodAtOnce) {
    // Slow trailers, far from the limit: only the hiding can end the call.
    Signal trailing;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}) + "6\r\n본문\r\n0\r\n");
        for (int i = 0; connection.send("x-t: slow\r\n"); ++i) {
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
