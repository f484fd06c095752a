// What the rewrite client costs per piece of a streamed answer, next to a
// bare libcurl transfer of the same stream that only counts its bytes; and
// the peak memory of the process against a service whose answer, trailer
// lines or head never end.
//
// The loopback service sends one long answer in small chunks. Paced: each
// chunk goes once the client has taken in the one before, so every chunk is
// one piece on the client's side. Burst: all chunks at once, cut as the
// socket reads fall.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "fakes/test_app.h"
#include "rewrite/http_client.h"
#include "rewrite/rewrite.h"
#include "rewrite/support/loopback_service.h"
#include "core/settings_access.h"

using namespace lumeran;
using namespace lumeran::testing;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t PIECE_BYTES = 25;  // not a multiple of 3: Hangul is cut inside characters
constexpr std::size_t PIECES = 4000;

std::vector<std::string> answer_pieces() {
    const std::string sentence = "검토 결과를 말씀드립니다. Results follow; ";
    std::string text;
    while (text.size() < PIECE_BYTES * PIECES) text += sentence;
    text.resize(PIECE_BYTES * PIECES);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size(); i += PIECE_BYTES) pieces.push_back(text.substr(i, PIECE_BYTES));
    return pieces;
}

// Sends the pieces chunked; paced, each waits until `taken` shows the one before arrived.
LoopbackService::Script stream_script(const std::vector<std::string>& pieces, bool paced,
                                      std::atomic<std::size_t>& taken) {
    return [&pieces, paced, &taken](ServiceConnection& connection) {
        while (connection.read_request()) {
            connection.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
            std::size_t sent = 0;
            for (const auto& piece : pieces) {
                connection.send_chunk(piece);
                sent += piece.size();
                if (paced)
                    while (taken.load() < sent) std::this_thread::yield();
            }
            connection.send("0\r\n\r\n");
        }
    };
}

// Marks the moment each message is handed over.
class TimingChannel : public Channel {
public:
    Status send(const nlohmann::json& message) override {
        handed.push_back(Steady::now());
        bytes += message.get_ref<const std::string&>().size();
        return {};
    }
    std::vector<Steady::time_point> handed;
    std::size_t bytes = 0;
};

struct Run {
    double total_ms = 0;
    std::size_t pieces = 0;
    std::size_t messages = 0;
    std::vector<double> per_piece_us;
};

Run rewrite_run(const std::vector<std::string>& pieces, bool paced) {
    std::atomic<std::size_t> taken{0};
    LoopbackService service(stream_script(pieces, paced, taken));
    ::setenv("LUMERAN_SERVER_URL", service.origin().c_str(), 1);
    TestApp app;
    auto client = create_http_client().value();
    app.app->rewrite_state->http_client = client;
    (void)open_settings_store(app.app).value()->set("inviteCode", "bench");

    // Written on the network thread only, read after the call has settled.
    std::vector<Steady::time_point> arrivals;
    client->set_arrival_tap([&](std::size_t bytes) {
        arrivals.push_back(Steady::now());
        taken += bytes;
    });
    auto channel = std::make_shared<TimingChannel>();
    auto call = std::make_shared<FakePageCall>(
        "rewrite",
        nlohmann::json{{"args", {{"text", "t"}, {"preset", "report"}, {"regenerate", false}}}, {"onChunk", 1}});
    call->channels["onChunk"] = std::make_shared<FakeChannel>();
    // The fake page call hands out its own channel type; the timing one goes in its place.
    struct Call : FakePageCall {
        using FakePageCall::FakePageCall;
        std::shared_ptr<Channel> timing;
        Result<std::shared_ptr<Channel>> channel(std::string_view) override { return timing; }
    };
    auto timed_call = std::make_shared<Call>("rewrite", call->args());
    timed_call->timing = channel;

    const auto start = Steady::now();
    rewrite_command(app.app, timed_call);
    const bool resolved = timed_call->wait();
    const auto end = Steady::now();
    if (!resolved) std::fprintf(stderr, "rewrite failed: %s\n", timed_call->value().dump().c_str());

    Run run;
    run.total_ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.pieces = arrivals.size();
    run.messages = channel->handed.size();
    // Each message is sent while its piece is handled, so it belongs to the
    // latest arrival before it; pieces that only carry part of a character send none.
    std::size_t piece = 0;
    for (const auto& handed : channel->handed) {
        while (piece + 1 < arrivals.size() && arrivals[piece + 1] <= handed) ++piece;
        run.per_piece_us.push_back(std::chrono::duration<double, std::micro>(handed - arrivals[piece]).count());
    }
    app.app->rewrite_state->http_client.reset();
    client.reset();
    return run;
}

size_t count_bytes(char*, size_t size, size_t count, void* user) {
    *static_cast<std::atomic<std::size_t>*>(user) += size * count;
    return size * count;
}

Run bare_run(const std::vector<std::string>& pieces, bool paced) {
    std::atomic<std::size_t> taken{0};
    LoopbackService service(stream_script(pieces, paced, taken));
    const std::string url = service.origin() + "/api/rewrite";
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, R"({"note":null,"preset":"report","regenerate":false,"text":"t"})");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &count_bytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &taken);
    const auto start = Steady::now();
    const CURLcode code = curl_easy_perform(easy);
    const auto end = Steady::now();
    if (code != CURLE_OK) std::fprintf(stderr, "bare transfer failed: %s\n", curl_easy_strerror(code));
    curl_easy_cleanup(easy);
    Run run;
    run.total_ms = std::chrono::duration<double, std::milli>(end - start).count();
    return run;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// The memory figures of /proc/self/status, in KiB.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

// Starts a new high-water mark of the resident set from the current size.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// Counts what reaches the page without keeping it, as the web view's channel does.
class CountingChannel : public Channel {
public:
    Status send(const nlohmann::json& message) override {
        bytes += message.get_ref<const std::string&>().size();
        ++messages;
        return {};
    }
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// The service never ends its answer on its own; it stops at SERVICE_CAP bytes
// so that a client without a bound still lets the benchmark finish.
constexpr std::size_t SERVICE_CAP = 512u * 1024 * 1024;

struct MemoryRun {
    std::string outcome;
    std::size_t service_sent = 0, client_took = 0, page_bytes = 0;
    double seconds = 0;
    long peak_kib = 0, before_kib = 0;
};

// What never ends: the body, the trailer lines after a short body, or the head's lines.
enum class Endless { body, trailers, head };

MemoryRun endless_run(int status, std::size_t text_bytes, Endless endless = Endless::body) {
    std::atomic<std::size_t> sent{0};
    LoopbackService service([&](ServiceConnection& connection) {
        if (!connection.read_request()) return;
        std::string lines;
        while (lines.size() < 64 * 1024) lines += "x-t: " + std::string(1000, 'a') + "\r\n";
        if (endless == Endless::head) {
            connection.send("HTTP/1.1 200 OK\r\n");
            while (sent.load() < SERVICE_CAP && connection.send(lines)) sent += lines.size();
            return;
        }
        connection.send(
            response_head(status, status == 200 ? "OK" : "Service Unavailable", {"Transfer-Encoding: chunked"}));
        if (endless == Endless::trailers) {
            connection.send("6\r\n본문\r\n0\r\n");
            while (sent.load() < SERVICE_CAP && connection.send(lines)) sent += lines.size();
            connection.send("\r\n");
            return;
        }
        const std::string piece(64 * 1024, 'a');
        while (sent.load() < SERVICE_CAP && connection.send_chunk(piece)) sent += piece.size();
        connection.send("0\r\n\r\n");
    });
    ::setenv("LUMERAN_SERVER_URL", service.origin().c_str(), 1);
    TestApp app;
    auto client = create_http_client().value();
    app.app->rewrite_state->http_client = client;
    (void)open_settings_store(app.app).value()->set("inviteCode", "bench");
    std::atomic<std::size_t> took{0};
    client->set_arrival_tap([&](std::size_t bytes) { took += bytes; });

    struct Call : FakePageCall {
        using FakePageCall::FakePageCall;
        std::shared_ptr<Channel> counting;
        Result<std::shared_ptr<Channel>> channel(std::string_view) override { return counting; }
    };
    auto channel = std::make_shared<CountingChannel>();
    auto call = std::make_shared<Call>(
        "rewrite",
        nlohmann::json{{"args", {{"text", std::string(text_bytes, 't')}, {"preset", "report"}, {"regenerate", false}}},
                       {"onChunk", 1}});
    call->counting = channel;

    MemoryRun run;
    run.before_kib = status_kib("VmRSS");
    if (!reset_peak()) std::fprintf(stderr, "cannot reset the peak resident size\n");
    const auto start = Steady::now();
    rewrite_command(app.app, call);
    const bool resolved = call->wait();
    run.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    run.peak_kib = status_kib("VmHWM");
    run.outcome = resolved ? "resolved null" : call->value().dump();
    run.client_took = took.load();
    run.page_bytes = channel->bytes;
    app.app->rewrite_state->http_client.reset();
    client.reset();
    run.service_sent = sent.load();
    return run;
}

void memory_report() {
    std::printf("\npeak memory against an answer that does not end (the service stops at %zu MiB)\n",
                SERVICE_CAP / (1024 * 1024));
    struct Scenario {
        const char* name;
        int status;
        std::size_t text_bytes;
        Endless endless = Endless::body;
    };
    const Scenario scenarios[] = {
        {"error body, status 503", 503, 1},
        {"200 stream, 1-byte text", 200, 1},
        {"200 stream, 100000-byte text", 200, 100000},
        {"200 stream then trailer lines, 1-byte text", 200, 1, Endless::trailers},
        {"200 stream then trailer lines, 100000-byte text", 200, 100000, Endless::trailers},
        {"a head of header lines, 1-byte text", 200, 1, Endless::head},
    };
    for (const auto& scenario : scenarios) {
        const MemoryRun run = endless_run(scenario.status, scenario.text_bytes, scenario.endless);
        std::printf("  %s\n", scenario.name);
        std::printf("    outcome: %s\n", run.outcome.c_str());
        std::printf("    service sent %zu bytes, client took %zu bytes, page got %zu bytes, in %.2f s\n",
                    run.service_sent, run.client_took, run.page_bytes, run.seconds);
        std::printf("    resident: %ld KiB before, peak %ld KiB (+%ld KiB)\n", run.before_kib, run.peak_kib,
                    run.peak_kib - run.before_kib);
    }
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // "memory" runs only the memory figures.
    if (argc > 1 && std::string(argv[1]) == "memory") {
        memory_report();
        return 0;
    }
    const auto pieces = answer_pieces();
    std::printf("answer: %zu bytes in %zu chunks of %zu bytes\n", PIECES * PIECE_BYTES, PIECES, PIECE_BYTES);
    constexpr int ROUNDS = 5;
    for (const bool paced : {true, false}) {
        // Alternating rounds after a warm-up, medians reported: the machine's
        // own noise then falls on both sides alike.
        (void)rewrite_run(pieces, paced);
        (void)bare_run(pieces, paced);
        std::vector<double> ours_ms, bare_ms, per_piece;
        std::size_t received = 0, messages = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const Run ours = rewrite_run(pieces, paced);
            const Run bare = bare_run(pieces, paced);
            ours_ms.push_back(ours.total_ms);
            bare_ms.push_back(bare.total_ms);
            per_piece.insert(per_piece.end(), ours.per_piece_us.begin(), ours.per_piece_us.end());
            received = ours.pieces;
            messages = ours.messages;
        }
        double sum = 0;
        for (double v : per_piece) sum += v;
        const double mean = per_piece.empty() ? 0 : sum / double(per_piece.size());
        const double ours_total = percentile(ours_ms, 0.5), bare_total = percentile(bare_ms, 0.5);
        std::printf("\n%s, median of %d rounds\n", paced ? "paced (one chunk per piece)" : "burst (all chunks at once)",
                    ROUNDS);
        std::printf("  pieces received %zu, messages sent %zu\n", received, messages);
        std::printf(
            "  native cost per piece, arrival to message handed over: mean %.2f us, median %.2f us, "
            "p99 %.2f us\n",
            mean, percentile(per_piece, 0.5), percentile(per_piece, 0.99));
        std::printf("  total: rewrite %.1f ms, bare libcurl %.1f ms (the floor), ratio %.2f\n", ours_total, bare_total,
                    bare_total > 0 ? ours_total / bare_total : 0.0);
    }
    memory_report();
    return 0;
}
