#include "shell/single_instance.h"
#include "base/system_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

namespace lumeran {

namespace {

constexpr const char* LOCK_NAME = "instance.lock";
constexpr std::chrono::milliseconds RETRY_PAUSE{5};

struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// An abstract name lives in sun_path after a NUL byte and is not itself
// NUL-terminated; its length is part of the address.
Result<AbstractAddress> abstract_address(const std::string& name) {
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof(result.address.sun_path))
        return Error{"the instance address " + name + " is not usable"};
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

// "<identifier>.<uid>.<32 random hex digits>": unguessable, so nobody can
// take it before us, and readable in the system's socket list.
Result<std::string> fresh_name(const std::filesystem::path& folder) {
    unsigned char random[16];
    std::size_t filled = 0;
    while (filled < sizeof random) {
        const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return system_error("cannot read the system's random source");
        }
        filled += std::size_t(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = folder.filename().string() + "." + std::to_string(::getuid()) + ".";
    for (unsigned char byte : random) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

// The name the holder of the lock wrote, once it is there whole.
std::string written_name(int lock_fd) {
    char buffer[128];
    const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    const std::string_view text(buffer, std::size_t(got));
    const auto end = text.find('\n');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end));
}

// Tells the running copy about this launch; false when it cannot be reached
// at the name or the socket there is not one of this user's.
bool notify(const std::string& name) {
    auto address = abstract_address(name);
    if (!address) return false;
    // Not blocking: a copy that has stopped taking connections fills its
    // queue, and a blocking connect would then wait for ever.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool told = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        told = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        // The connection itself is the launch: the running copy takes it
        // without reading, and may have closed it before this byte goes.
        const char launch = '1';
        if (told) (void)::send(fd, &launch, 1, MSG_NOSIGNAL);
    }
    ::close(fd);
    return told;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& folder,
                                                              std::chrono::milliseconds wait) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    const auto lock_path = folder / LOCK_NAME;
    instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->lock_fd_ < 0) return system_error("cannot open " + lock_path.string());

    // The holder writes its name a moment after it takes the lock, and may
    // end while we look: each round tries the lock again, then the name.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(instance->lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return system_error("cannot lock " + lock_path.string());
        if (const auto name = written_name(instance->lock_fd_); !name.empty() && notify(name)) {
            instance->role_ = Role::later;
            return instance;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Error{"the running copy holds " + lock_path.string() + " but does not answer"};
        std::this_thread::sleep_for(RETRY_PAUSE);
    }

    auto name = fresh_name(folder);
    if (!name) return name.error();
    auto address = abstract_address(*name);
    if (!address) return address.error();
    instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (instance->listen_fd_ < 0) return system_error("cannot create a socket");
    if (::bind(instance->listen_fd_, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0)
        return system_error("cannot bind the instance socket");
    // Room for a burst of launches while the main loop is busy.
    if (::listen(instance->listen_fd_, SOMAXCONN) != 0) return system_error("cannot listen on the instance socket");
    // Listening before the name is written, so a launch that reads it connects.
    const std::string line = *name + "\n";
    if (::ftruncate(instance->lock_fd_, 0) != 0 ||
        ::pwrite(instance->lock_fd_, line.data(), line.size(), 0) != ssize_t(line.size()))
        return system_error("cannot write " + lock_path.string());
    instance->address_ = std::move(*name);
    return instance;
}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::accept_launch() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool own = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    ::close(fd);
    return own;
}

}  // namespace lumeran
