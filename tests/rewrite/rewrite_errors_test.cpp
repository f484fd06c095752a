// The `rewrite` command's errors against a real HTTP service on the
// loopback interface: answers that are not a success, answers past their
// limit, hostile heads and trailers, and failures before any connection.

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
using testing::response_head;
using testing::ServiceConnection;
using RewriteErrors = testing::RewriteFixture;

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

}  // namespace
}  // namespace lumeran
