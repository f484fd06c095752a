#include "shell/single_instance.h"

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

#include "base/system_error.h"
#include "shell/runtime_dir.h"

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

// What the holder of a lock wrote, each line once it is there whole: the
// socket's name, then the boot it runs in.
struct Written {
    std::string name;
    std::string boot;
};
Written written_by_holder(int lock_fd) {
    char buffer[256];
    const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    const std::string_view text(buffer, std::size_t(got));
    Written found;
    const auto first = text.find('\n');
    if (first == std::string_view::npos) return found;
    found.name = std::string(text.substr(0, first));
    const auto second = text.find('\n', first + 1);
    if (second != std::string_view::npos) found.boot = std::string(text.substr(first + 1, second - first - 1));
    return found;
}

// This computer's current boot. A home folder shared over the network shares
// its locks with the copies on other computers, whose abstract sockets
// cannot be reached from here: their locks are told apart by their boot.
std::string this_boot() {
    auto file = open_file("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (!file) return {};
    char buffer[64];
    const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got <= 0) return {};
    std::string boot(buffer, std::size_t(got));
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
    return boot.find('\n') == std::string::npos ? boot : std::string();
}

// Tells the running copy about this launch; false when it cannot be reached
// at the name or the socket there is not one of this user's.
bool notify(const std::string& name) {
    auto address = abstract_address(name);
    if (!address) return false;
    // Not blocking: a copy that has stopped taking connections fills its
    // queue, and a blocking connect would then wait for ever.
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return false;
    const int fd = socket.get();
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
    return told;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& folder,
                                                              std::chrono::milliseconds wait) {
    return claim(std::vector<std::filesystem::path>{folder}, wait);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::vector<std::filesystem::path>& folders,
                                                              std::chrono::milliseconds wait) {
    if (folders.empty()) return Error{"no folder for the instance lock"};
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    const std::string boot = this_boot();
    // Every launch takes the locks in the same order, so two never wait on each other.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::filesystem::path foreign_lock;
    for (const auto& folder : folders) {
        const auto lock_path = folder / LOCK_NAME;
        auto lock = open_file(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (!lock) return system_error("cannot open " + lock_path.string(), lock.error().code);
        const int fd = lock->get();
        instance->lock_fds_.push_back(std::move(*lock));
        // The holder writes its name a moment after it takes the locks, and
        // may end while we look: each round tries the lock again, then the name.
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK && errno != EINTR) return system_error("cannot lock " + lock_path.string());
            const Written holder = written_by_holder(fd);
            if (!holder.name.empty() && !holder.boot.empty() && !boot.empty() && holder.boot != boot) {
                // Another computer's copy: this one's own lock is the next.
                foreign_lock = lock_path;
                instance->lock_fds_.pop_back();
                break;
            }
            if (!holder.name.empty() && notify(holder.name)) {
                instance->role_ = Role::later;
                return instance;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return Error{"the running copy holds " + lock_path.string() + " but does not answer"};
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
    }
    if (instance->lock_fds_.empty())
        return Error{"a copy on another computer holds " + foreign_lock.string() +
                     ", and there is no runtime folder for a lock of this computer's own"};

    auto name = fresh_name(folders.front());
    if (!name) return name.error();
    auto address = abstract_address(*name);
    if (!address) return address.error();
    instance->listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!instance->listen_fd_) return system_error("cannot create a socket");
    if (::bind(instance->listen_fd_.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0)
        return system_error("cannot bind the instance socket");
    // Room for a burst of launches while the main loop is busy.
    if (::listen(instance->listen_fd_.get(), SOMAXCONN) != 0)
        return system_error("cannot listen on the instance socket");
    // Listening before the name is written, so a launch that reads it connects.
    const std::string lines = *name + "\n" + boot + "\n";
    for (const auto& lock : instance->lock_fds_)
        if (::ftruncate(lock.get(), 0) != 0 ||
            ::pwrite(lock.get(), lines.data(), lines.size(), 0) != ssize_t(lines.size()))
            return system_error("cannot write the instance lock");
    instance->address_ = std::move(*name);
    return instance;
}

Result<std::unique_ptr<SingleInstance>> claim_single_instance(std::string_view identifier,
                                                              std::chrono::milliseconds wait) {
    // The state folder is there whatever state the runtime folder is in:
    // its lock alone decides which copy runs, so a runtime folder that is
    // missing, made later, a file, a link or another user's never lets a
    // second copy start. The runtime folder's lock, when it is usable, keeps
    // copies on computers that share the home folder apart.
    auto state = private_state_dir(identifier);
    if (!state) return state.error();
    std::vector<std::filesystem::path> folders{*state};
    if (auto runtime = usable_runtime_subfolder(identifier)) folders.push_back(*runtime);
    return SingleInstance::claim(folders, wait);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::accept_launch() {
    const FileDescriptor connection(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return false;
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace lumeran
