#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumeran {

namespace {

constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return Error{"the socket path " + text + " is too long"};
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Tells the first instance about this launch. It may hold the lock a moment
// before it listens, so a refused connection is tried again for a while.
Status notify_first(const sockaddr_un& address) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error{system_error("cannot create a socket")};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            const char launch = '1';
            const bool sent = ::send(fd, &launch, 1, MSG_NOSIGNAL) == 1;
            ::close(fd);
            if (sent) return {};
        } else {
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Error{"the running instance does not answer at " + std::string(address.sun_path)};
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& folder) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    const auto lock_path = folder / LOCK_NAME;
    instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->lock_fd_ < 0) return Error{system_error("cannot open " + lock_path.string())};
    auto address = socket_address(folder / SOCKET_NAME);
    if (!address) return address.error();

    if (::flock(instance->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return Error{system_error("cannot lock " + lock_path.string())};
        instance->role_ = Role::later;
        auto notified = notify_first(*address);
        if (!notified) return notified.error();
        return instance;
    }

    // Holding the lock, any socket left behind is a dead instance's.
    ::unlink(address->sun_path);
    instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (instance->listen_fd_ < 0) return Error{system_error("cannot create a socket")};
    if (::bind(instance->listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return Error{system_error("cannot bind " + std::string(address->sun_path))};
    if (::listen(instance->listen_fd_, 8) != 0) return Error{system_error("cannot listen on the instance socket")};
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
    // The folder is private already; the peer check keeps it so even if it were not.
    const bool own = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    ::close(fd);
    return own;
}

}  // namespace lumeran
