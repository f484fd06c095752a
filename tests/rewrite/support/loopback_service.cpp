/*
 * Runs a scripted HTTP/1.1 server inside the test process, over plain sockets on the loopback
 * address. One thread accepts connections and gives each a worker thread, which runs the shared
 * script on a ServiceConnection. That object keeps received bytes in a buffer until a full request
 * can be cut from it, then records the request in the service, where the test thread can read it.
 * A mutex guards the recorded requests, the workers and their descriptors; the service owns the
 * descriptors and closes them only when it is destroyed.
 */
#include "rewrite/support/loopback_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumeran::testing {

namespace {

// Only A to Z change, so the result doesn't depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) out.push_back(value);
    return out;
}

std::optional<std::string> ReceivedRequest::value(std::string_view name) const {
    auto all = values(name);
    // Of repeated headers the first one sent wins.
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<ReceivedRequest> ServiceConnection::read_request() {
    const auto fill = [&]() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, std::size_t(n));
            return true;
        }
    };
    std::size_t end;
    // The buffer is searched before receiving, because an earlier read may already have brought in
    // part or all of this request.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    ReceivedRequest request;
    // Keeping two of the four bytes found leaves the last header its CRLF, so the header loop
    // below finds a line end every time. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the match is at
    // 23: the head takes 25 bytes and 27 leave the buffer.
    request.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);

    std::size_t line_end = request.head.find("\r\n");
    const std::string line = request.head.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    for (std::size_t pos = line_end + 2; pos < request.head.size();) {
        const std::size_t next = request.head.find("\r\n", pos);
        const std::string header = request.head.substr(pos, next - pos);
        pos = next + 2;
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(header.substr(0, colon), value);
    }
    std::size_t length = 0;
    // Without this header the body is taken as empty, and any bytes after the head stay buffered
    // for the next read.
    if (auto content_length = request.value("content-length")) length = std::stoul(*content_length);
    while (buffer_.size() < length)
        if (!fill()) return std::nullopt;
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    // Recorded before the script gets the request, so by the time a client sees an answer to it,
    // requests() already lists it.
    if (service_) service_->record(request);
    return request;
}

std::optional<std::string> ServiceConnection::read_bytes(std::size_t count) {
    // Draws on the same buffer as read_request, so bytes that arrived together with an earlier
    // request are handed out first.
    while (buffer_.size() < count) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, std::size_t(n));
    }
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
}

bool ServiceConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error return; otherwise SIGPIPE
        // could end the whole test process. A short write just loops with the rest.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool ServiceConnection::send_chunk(std::string_view data) {
    char size[32];
    // The size line is hexadecimal: 26 bytes of data give "1a". Empty data gives "0\r\n\r\n",
    // which ends a chunked body without trailers.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return send(std::string(size) + std::string(data) + "\r\n");
}

void ServiceConnection::close() {
    // Shuts down without closing, since the service still holds this descriptor and closes it in
    // its destructor.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

LoopbackService::LoopbackService(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, which lets the kernel pick a free one; getsockname then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener is ready and every member the loop touches has been
    // constructed.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackService::~LoopbackService() {
    // Set before the shutdown that wakes the acceptor, so a connection accepted in between is
    // dropped instead of getting a worker.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        // The acceptor has been joined, so no descriptor or worker can be added any more. Shutting
        // the sockets down wakes workers blocked in recv or send.
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the mutex, because a worker may still need it in record(). Descriptors are
    // closed only afterwards, so their numbers can't be reused under a running script.
    for (auto& worker : workers_) worker.join();
    for (int fd : open_fds_) ::close(fd);
}

void LoopbackService::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping_) {
            ::close(fd);
            return;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++connections_;
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        // All workers call the same script object, possibly at once, so state it captures needs
        // its own synchronization. When the script returns, the shutdown tells the peer that the
        // connection is over.
        workers_.emplace_back([this, fd] {
            ServiceConnection connection(fd, this);
            script_(connection);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

std::vector<ReceivedRequest> LoopbackService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackService::record(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

std::uint16_t refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // Bound but never listening: a connection attempt is refused, and the
    // port stays ours so nothing else can take it while the test runs.
    return ntohs(address.sin_port);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the clock, so it is tried at least once, and one that
        // came true during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Signal::raise() { raised_ = true; }

bool Signal::wait(std::chrono::milliseconds limit) {
    return eventually([this] { return raised_.load(); }, limit);
}

std::string response_head(int status, std::string_view reason, const std::vector<std::string>& headers) {
    // Headers are passed without line ends; the final CRLF added below is the blank line that
    // closes the head.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

std::string full_response(int status, std::string_view reason, std::string_view body,
                          std::vector<std::string> headers) {
    // Computed from the body, so callers shouldn't pass their own; "hello" gives "Content-Length:
    // 5".
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    return response_head(status, reason, headers) + std::string(body);
}

}  // namespace lumeran::testing
