// How the `rewrite` command reaches the service: proxies, redirects, the
// client's lifetime, TLS and the connection's keep-alive, against real
// services on the loopback interface.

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
using testing::Signal;
using RewriteProxies = testing::RewriteFixture;
using RewriteRedirects = testing::RewriteFixture;

// The proxy's port is known only once it is running, so the table holds a placeholder that each
// case replaces with the real origin.
struct ProxyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;  // "{proxy}" stands for the proxy's origin
    bool through_proxy;
};

// The proxy does not forward; it answers by itself with a text of its own. The text that arrives
// therefore tells which of the two got the request, and the connection counts confirm that the
// other was not contacted.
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
        // Cleared right after the call and before the first check that can leave the test, so no
        // variable carries over to the next case.
        for (const auto& [name, value] : c.env) ::unsetenv(name.c_str());
        EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.chunks, std::vector<std::string>{c.through_proxy ? "프록시" : "직접"}) << c.name;
        if (c.through_proxy) {
            const auto requests = proxy.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            // A proxy is given the full address as the target, not the path alone, since it has to
            // know where the request is meant to go.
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
    // Takes the host out of the parsed address: the scheme is cut off by length, then everything
    // from the first solidus on. The check at the end appends :443, so this relies on an https
    // origin without a port.
    std::string host = parsed.value().url.substr(std::string("https://").size());
    host = host.substr(0, host.find('/'));
    // Two ways of having no usable address: the variable is not set at all, or it holds the byte
    // FF, which never occurs in valid UTF-8.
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
        // A 403 from the proxy is not taken for the service's answer. The tunnel was never opened,
        // so the call fails as a network error and not as an error with a status.
        EXPECT_EQ(outcome.value, testing::rejection(network_error()));
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The method and the target of a tunnel request name just host and port, which is enough
        // to show where the client was heading.
        EXPECT_EQ(requests[0].method, "CONNECT");
        EXPECT_EQ(requests[0].target, host + ":443");
    }
}

// Answers the first `hops` requests with a redirect, each to a path of its own.
LoopbackService::Script redirects(int status, int hops, std::atomic<int>& count) {
    // The status and the number of hops are copied into the script, but the counter is held by
    // reference and must outlive the service. The tests declare it first for that reason.
    return [status, hops, &count](ServiceConnection& connection) {
        while (connection.read_request()) {
            // Counts over all connections, so the numbering goes on even if the client opens a new
            // one. With two hops, requests 1 and 2 are sent to /hop1 and /hop2 and request 3 gets
            // the answer.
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
    // The first request was redirected and the second answered; the checks below compare the two.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/hop1");
    // Compared with the body of the first request rather than a fixed text: what matters is that
    // the same bytes are sent again.
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].value("content-type"), "application/json");
}

TEST_F(RewriteRedirects, OnlyTheFiveRedirectStatusesAreFollowed) {
    struct Case {
        int status;
        bool followed;
    };
    // Every response carries a Location, so the status alone decides. Those not followed include
    // neighbours of the real ones, such as 300 and 306, and 399 at the end of the range.
    const std::vector<Case> cases = {
        {300, false}, {304, false}, {305, false}, {306, false}, {399, false},
        {301, true},  {302, true},  {303, true},  {307, true},  {308, true},
    };
    for (const auto& c : cases) {
        // A fresh counter for each case; carried over, it would be past the one hop and the
        // redirect would never be sent.
        std::atomic<int> count{0};
        LoopbackService service(redirects(c.status, 1, count));
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_EQ(outcome.resolved, c.followed) << c.status;
        if (c.followed) {
            EXPECT_EQ(outcome.chunks, std::vector<std::string>{"도착"}) << c.status;
            EXPECT_EQ(service.requests().size(), 2u) << c.status;
        } else {
            // A status that is not followed ends the call as a server error with that number, even
            // though the response named a new location.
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
    // The limit counts redirects followed, not requests sent. With ten hops the last redirect
    // leads to the answer; with eleven the client gets one redirect more than it will follow and
    // reports a network error.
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
        // The same number in both cases: the first request and ten followed redirects. With ten
        // hops the eleventh request is answered, with eleven it receives the redirect that is
        // refused.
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
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before any request is made.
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
    // The file is named in both forms of a file address, with an empty host and with none, so
    // refusing just one spelling would not be enough.
    const std::vector<Case> cases = {
        {"a local file", "file://" + file.string()},
        {"a local file without a host", "file:" + file.string()},
        {"an FTP server", "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/notes.json"},
    };
    for (const auto& c : cases) {
        // The redirect has an empty body, so after this reset any byte counted must have come from
        // the place it points to.
        arrived = 0;
        LoopbackService service([&](ServiceConnection& connection) {
            while (connection.read_request())
                connection.send(full_response(307, "Temporary Redirect", "", {"Location: " + c.location}));
        });
        use_service(service.origin());
        auto outcome = run(args_for("t"));
        EXPECT_FALSE(outcome.resolved) << c.name;
        // The file is itself a well-formed service error. Had it been read as the answer, the
        // rejection would carry its code and message instead of those of a network error.
        EXPECT_EQ(outcome.value, testing::rejection(network_error())) << c.name << ": " << outcome.value.dump();
        EXPECT_TRUE(outcome.chunks.empty()) << c.name;
        // Stricter than the empty chunk list: bytes that were read and then thrown away would
        // still be counted here.
        EXPECT_EQ(arrived.load(), 0u) << c.name << ": bytes from the redirect's target reached the client";
        EXPECT_EQ(outcome.value.dump().find(secret), std::string::npos) << c.name << ": the file is shown";
        // The redirecting service is not asked a second time either.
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
    // This test has no fixture to prepare the environment, so it clears the proxy variables
    // itself; with one set, the request might not reach the loopback service.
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
        // The local result ends with this block. After it the test itself no longer holds the
        // client, which the reset further down depends on.
        auto client = create_http_client();
        ASSERT_TRUE(client.ok());
        app.app->rewrite_state->http_client = client.value();
    }
    // Without a stored code the command is rejected before it streams anything.
    open_settings_store(app.app).value()->set("inviteCode", "c");
    auto call =
        std::make_shared<testing::FakePageCall>("rewrite", json{{"args", testing::args_for_text("t")}, {"onChunk", 1}});
    call->channels["onChunk"] = std::make_shared<testing::FakeChannel>();
    rewrite_command(app.app, call);
    // The state may be dropped only while the call is under way, and the first piece on the
    // channel proves that it is.
    ASSERT_TRUE(testing::eventually([&] { return call->channels["onChunk"]->snapshot().size() == 1; }));
    // Gives up the application's hold while the service still waits for its signal. The rest of
    // the answer then arrives for a call whose state is gone from the application.
    app.app->rewrite_state.reset();
    go.raise();
    ASSERT_TRUE(testing::eventually([&] { return call->settled(); }));
    EXPECT_TRUE(call->wait());
    // Both pieces arrive: dropping the state does not silence a running call the way a newer call
    // or a hidden pop-up does.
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

// Reads one TLS record from the raw connection and walks through the ClientHello by its length
// fields. The result is empty if the bytes end early or are not a ClientHello. The hello has to
// fit into that single record, as no second one is read.
std::optional<HelloOffer> read_client_hello(ServiceConnection& connection) {
    // The record header: one byte of type, where 0x16 is a handshake, two of version and two of
    // length.
    auto record = connection.read_bytes(5);
    if (!record || (*record)[0] != 0x16) return std::nullopt;
    // The length has its high byte first. The casts keep bytes above 0x7F from turning negative
    // where char is signed; 02 and 05 give 517.
    const std::size_t length = (std::size_t((unsigned char)(*record)[3]) << 8) | (unsigned char)(*record)[4];
    auto body = connection.read_bytes(length);
    if (!body) return std::nullopt;
    // Reads zero beyond the end, so a length field pointing too far yields zeros instead of memory
    // outside the record.
    const auto byte = [&](std::size_t i) -> std::size_t { return i < body->size() ? (unsigned char)(*body)[i] : 0; };
    const auto u16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
    if (byte(0) != 1) return std::nullopt;  // ClientHello
    std::size_t pos = 4 + 2 + 32;           // handshake header, version, random
    // Here and in the next two steps a field is skipped by its own length prefix, one or two bytes
    // wide. With a session id of 32 bytes the position moves from 38 to 71. The order is fixed by
    // the message, so none of the steps can be left out or swapped.
    pos += 1 + byte(pos);                   // session id
    pos += 2 + u16(pos);                    // cipher suites
    pos += 1 + byte(pos);                   // compression methods
    // The end of the extension block, worked out while the position is still on its length field;
    // the two bytes of that field are added.
    const std::size_t end = pos + 2 + u16(pos);
    pos += 2;
    HelloOffer offer;
    // An extension needs four bytes for its type and size. Both limits are tested, because the
    // stated end may lie beyond what was received.
    while (pos + 4 <= end && pos + 4 <= body->size()) {
        const std::size_t type = u16(pos), size = u16(pos + 2);
        const std::size_t data = pos + 4;
        if (type == 16) {  // application_layer_protocol_negotiation
            // The names follow a two-byte list length, and each has a length byte of its own. For
            // http/1.1 that byte is 8, so the next name starts nine bytes further on.
            for (std::size_t p = data + 2; p < data + size; p += 1 + byte(p))
                offer.protocols.push_back(body->substr(p + 1, byte(p)));
        } else if (type == 43) {  // supported_versions
            // In a ClientHello this list has a one-byte length, followed by two bytes per version.
            // A length of 4 gives two versions, read at data + 1 and data + 3.
            for (std::size_t p = data + 1; p < data + 1 + byte(data); p += 2)
                offer.versions.push_back(unsigned(u16(p)));
        }
        // Moves on by the stated size, which also steps over extensions that are of no interest
        // here.
        pos = data + size;
    }
    return offer;
}

using RewriteTls = testing::RewriteFixture;

TEST_F(RewriteTls, HelloOffersOnlyHttp11OverTls12And13) {
    std::optional<HelloOffer> offer;
    Signal read;
    LoopbackService service([&](ServiceConnection& connection) {
        // Stored before the signal is raised, and the test reads it after waiting for that signal,
        // so the two threads do not touch it at the same time.
        offer = read_client_hello(connection);
        read.raise();
        // Not a TLS server: the handshake ends here.
        connection.close();
    });
    use_service("https://127.0.0.1:" + std::to_string(service.port()));
    auto outcome = run(args_for("t"));
    // The connection closes without a reply to the hello, which the caller sees as an ordinary
    // network error.
    EXPECT_EQ(outcome.value, testing::rejection(network_error()));
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->protocols, std::vector<std::string>{"http/1.1"});
    // Sorted in a copy, since the order in which the client lists its versions does not matter
    // here.
    std::vector<unsigned> versions = offer->versions;
    std::sort(versions.begin(), versions.end());
    // The protocol's numbers for TLS 1.2 and TLS 1.3. An older version in the offer would make the
    // list longer and fail the comparison.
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
    // Two things must both hold, a trusted authority and a matching name. The first and last rows
    // each lack one of them, and the middle row shows that the same setup streams when nothing is
    // missing.
    const std::vector<Case> cases = {
        {"a certificate the system does not trust", false, false, false},
        {"the same certificate with its authority trusted", true, false, true},
        {"a trusted certificate for another name", true, true, false},
    };
    for (const auto& c : cases) {
        LoopbackService service(answer_with("안전한 답"));
        // Takes the TLS connection and passes it on to the plain service behind it, so that
        // service sees a connection only if the front lets one through.
        testing::TlsFront front(c.other_name ? certificates->other_name_cert() : certificates->loopback_cert(),
                                c.other_name ? certificates->other_name_key() : certificates->loopback_key(),
                                service.port());
        ASSERT_NE(front.port(), 0) << "the TLS front did not start";
        HttpClientOptions options;
        // Left unset in the first case, where the client has just the system's authorities to go
        // by.
        if (c.trust_test_authority) options.ca_file = certificates->ca_file();
        use_client(options);
        use_service(front.origin());
        auto outcome = run(args_for("t"));
        std::string shown;
        // Joined before comparing, because this test is about the text getting through and not
        // about where it was cut.
        for (const auto& chunk : outcome.chunks) shown += chunk;
        if (c.streams) {
            EXPECT_TRUE(outcome.resolved) << c.name << ": " << outcome.value.dump();
            EXPECT_EQ(shown, "안전한 답") << c.name;
            const auto requests = service.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            // The code is sent once the certificate has been accepted, and it arrives as the only
            // authorization header.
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
    // No option is read back as -1, so one that could not be read is not mistaken for one of the
    // expected numbers of seconds or probes.
    int enabled = -1, idle = -1, interval = -1, probes = -1;
};

// Searches the process's own descriptors for the IPv4 socket bound to the given port and reads its
// options. The result is empty if there is none.
std::optional<KeepAlive> client_keep_alive(std::uint16_t client_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::optional<KeepAlive> found;
    while (dirent* entry = ::readdir(dir)) {
        // The entries for the directory itself and its parent turn into 0, which is then examined
        // like any other descriptor.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        // Asks for the local address. The service's end of the same connection has the service's
        // port there, so the client's port picks out the client's end. Descriptors that are not
        // sockets make the call fail and are passed over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != client_port)
            continue;
        KeepAlive k;
        socklen_t length = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.enabled, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &length);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.probes, &length);
        // The search goes on after a match, so the loop always ends normally and the directory is
        // closed.
        found = k;
    }
    ::closedir(dir);
    return found;
}

using RewriteConnection = testing::RewriteFixture;

TEST_F(RewriteConnection, KeepAliveProbesAfter15SecondsEvery15GivingUpAfter3) {
    // Set by the script before it sends anything and read by the test after the first piece has
    // arrived, so the port is known by then.
    std::atomic<int> client_port{0};
    Signal checked;
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        ::getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &size);
        // The port arrives in network byte order. What the service sees as its peer's port is the
        // local port of the client's socket.
        client_port = ntohs(peer.sin_port);
        connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
        connection.send_chunk("잠시");
        // Holds the answer open while the options are read, as the client could close or replace
        // the socket once the call was over.
        if (!checked.wait()) return;
        connection.send("0\r\n\r\n");
    });
    use_service(service.origin());
    auto call = start(args_for("t"));
    ASSERT_TRUE(testing::eventually([&] { return chunks_of(call).size() == 1; }));
    const auto keep_alive = client_keep_alive(std::uint16_t(client_port.load()));
    // Raised before the results are checked, so the call can finish even when the socket was not
    // found.
    checked.raise();
    EXPECT_TRUE(finish(call).resolved);
    ASSERT_TRUE(keep_alive.has_value());
    EXPECT_NE(keep_alive->enabled, 0);
    // The times are in seconds. A silent peer is probed after 15, then every 15, and given up
    // after the third unanswered probe, about 15 + 3 * 15 = 60 seconds after the last sign of
    // life.
    EXPECT_EQ(keep_alive->idle, 15);
    EXPECT_EQ(keep_alive->interval, 15);
    EXPECT_EQ(keep_alive->probes, 3);
}

}  // namespace
}  // namespace lumeran
