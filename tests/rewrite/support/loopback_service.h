#pragma once
// A small HTTP/1.1 service on 127.0.0.1 for tests and benchmarks, on raw
// sockets: each connection runs a script of the test's own, which reads the
// exact request bytes and decides how the answer is cut into pieces.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumeran::testing {

struct ReceivedRequest {
    std::string head;  // request line and header lines, with their CRLFs, without the blank line
    std::string body;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent

    // Values of the headers with this name, matched without regard to case, in order.
    std::vector<std::string> values(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
};

class LoopbackService;

class ServiceConnection {
public:
    ServiceConnection(int fd, LoopbackService* service) : fd_(fd), service_(service) {}
    // The next request on the connection, read whole (body by Content-Length);
    // none when the peer closed or sent something that is not a request.
    std::optional<ReceivedRequest> read_request();
    // Exactly this many raw bytes, for a peer that does not speak plain HTTP;
    // none when the peer closed first.
    std::optional<std::string> read_bytes(std::size_t count);
    // False when the peer is gone.
    bool send(std::string_view bytes);
    // Sends one chunk of the chunked coding.
    bool send_chunk(std::string_view data);
    // Ends the connection now.
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
    LoopbackService* service_;
    std::string buffer_;
};

class LoopbackService {
public:
    using Script = std::function<void(ServiceConnection&)>;
    // Listens on a free port; every connection gets a thread running the script.
    explicit LoopbackService(Script script);
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    std::uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::size_t connections() const { return connections_.load(); }

    // Every request the scripts read, in the order they were read.
    std::vector<ReceivedRequest> requests() const;
    void record(const ReceivedRequest& request);

private:
    void accept_loop();

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<ReceivedRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens, so connecting is refused.
std::uint16_t refused_port();

// Waits until the condition holds, polling; false after the generous limit.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20'000));

// A one-way signal between a script and the test.
class Signal {
public:
    void raise();
    // False when not raised within the generous limit.
    bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds(20'000));

private:
    std::atomic<bool> raised_{false};
};

// Answer helpers.
std::string response_head(int status, std::string_view reason, const std::vector<std::string>& headers);
std::string full_response(int status, std::string_view reason, std::string_view body,
                          std::vector<std::string> headers = {});

}  // namespace lumeran::testing
