/*
 * Keeps one helper process running and asks it, over a socket pair, for the selected text of the
 * front application. The constructor starts the helper; each read then waits for its "R" line if
 * that has not yet been seen, sends one request line, and takes back either "N" or a length
 * followed by that many bytes. Requests and answers carry no identifiers and match by order alone,
 * so an exchange that breaks midway ends with the helper killed and its buffered bytes dropped.
 * One mutex covers the process, socket and buffer, and the private methods expect it to be held.
 */
#include "platform/x11/x11_accessibility.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

extern char** environ;

namespace lumeran::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

std::filesystem::path default_atspi_reader_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return LUMERAN_ATSPI_READER_NAME;
    // Beside the executable in the build folder; once installed, in the
    // helper folder of the layout the build was configured with.
    auto beside = self.parent_path() / LUMERAN_ATSPI_READER_NAME;
    // The normalising works on the path text alone: with a relative folder such as ../libexec,
    // /usr/bin/../libexec/name becomes /usr/libexec/name.
    auto installed = (self.parent_path() / LUMERAN_LIBEXEC_FROM_BINDIR / LUMERAN_ATSPI_READER_NAME).lexically_normal();
    // The installed one is named even when missing, so a failure to start it
    // names the place the installation should have filled.
    return std::filesystem::exists(beside, ec) ? beside : installed;
}

X11Accessibility::X11Accessibility(Workspace& workspace, std::filesystem::path reader)
    : workspace_(workspace), reader_(std::move(reader)) {
    // Started at once: connecting to the accessibility bus takes longer than
    // one read may.
    std::lock_guard lock(mutex_);
    (void)start();
}

X11Accessibility::~X11Accessibility() {
    std::lock_guard lock(mutex_);
    stop();
}

bool X11Accessibility::is_trusted(bool) { return true; }

std::optional<std::string> X11Accessibility::unreported_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
}

// Called only while no reader is held, since a success overwrites child_ and the old pid could no
// longer be reaped. The members change only after the spawn succeeds; on failure both socket ends
// close on return and fd_ stays empty, so the next read tries again.
bool X11Accessibility::start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    FileDescriptor ours(fds[0]);
    // Closing this end on return matters too: while it stayed open here, the reader's exit would
    // not show up as end of stream.
    const FileDescriptor reader_end(fds[1]);  // the reader's own copy is made by the spawn
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both ends are close-on-exec, but the copies made by dup2 are not, so the reader inherits the
    // socket as its standard input and output only.
    posix_spawn_file_actions_adddup2(&actions, reader_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reader_end.get(), STDOUT_FILENO);
    const std::string path = reader_.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The flag is never cleared, so later failed starts stay silent even after the message has
        // been collected.
        if (!start_failed_) {
            start_failed_ = true;
            failure_ = "the accessibility reader " + path + " cannot be started (" + std::strerror(rc) +
                       "), so selections are copied";
        }
        return false;
    }
    child_ = pid;
    fd_ = std::move(ours);
    ready_ = false;
    buffer_.clear();
    return true;
}

void X11Accessibility::stop() {
    fd_.reset();
    if (child_ > 0) {
        kill(child_, SIGKILL);
        // Reaping the killed child keeps it from lingering as a zombie.
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    child_ = -1;
    ready_ = false;
    buffer_.clear();
}

X11Accessibility::Wait X11Accessibility::read_line(std::string& line, SteadyClock::time_point deadline) {
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return Wait::line;
        }
        // A line already buffered is returned even past the deadline. The cast truncates, so 0.9
        // ms left counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return Wait::timeout;
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Wait::timeout;
        char chunk[4096];
        const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Wait::closed;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Takes first what read_line received beyond its newline: after "T 5\nhello" arrives in one piece,
// "hello" is already in buffer_ and no receive is needed. A count of zero succeeds at once with
// empty text.
bool X11Accessibility::read_bytes(std::string& out, std::size_t count, SteadyClock::time_point deadline) {
    while (buffer_.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return true;
}

std::optional<std::string> X11Accessibility::focused_selected_text(std::chrono::milliseconds timeout) {
    auto pid = workspace_.frontmost_pid();
    if (!pid || timeout.count() <= 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    // One deadline covers the wait for "R", the answer line and the text: a timeout of 300 ms
    // gives 600 ms for all three.
    const auto deadline = SteadyClock::now() + 2 * timeout;
    if (!fd_ && !start()) return std::nullopt;
    std::string line;
    if (!ready_) {
        // Still connecting: this read is given up, the reader goes on starting.
        const Wait wait = read_line(line, deadline);
        // The reader exited before it was ready, as it does without an accessibility bus. It is
        // not restarted here; the next read does that.
        if (wait == Wait::closed) {
            stop();
            return std::nullopt;
        }
        if (wait == Wait::timeout || line != "R") return std::nullopt;
        ready_ = true;
    }
    const std::string request = std::to_string(*pid) + " " + std::to_string(timeout.count()) + "\n";
    // MSG_NOSIGNAL turns a write to a dead reader into an error instead of a SIGPIPE that would
    // end this process. A partly sent request would spoil the next one, so it counts as a failure
    // too.
    if (send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        stop();
        return std::nullopt;
    }
    const Wait wait = read_line(line, deadline);
    if (wait != Wait::line) {
        // A reader that overran its bound may answer late and out of step:
        // it is replaced by a fresh one.
        stop();
        (void)start();
        return std::nullopt;
    }
    // A complete answer, so the stream is still in step and the reader is kept.
    if (line == "N") return std::nullopt;
    if (line.rfind("T ", 0) != 0) {
        stop();
        (void)start();
        return std::nullopt;
    }
    // For "T 12" the number starts at offset 2. The text is read by length because it may itself
    // contain newlines.
    const std::size_t length = std::strtoull(line.c_str() + 2, nullptr, 10);
    std::string text;
    if (!read_bytes(text, length, deadline)) {
        stop();
        (void)start();
        return std::nullopt;
    }
    return text;
}

}  // namespace lumeran::x11
