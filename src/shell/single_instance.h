#pragma once
// One running instance per user: the first launch holds a lock in the
// user's private folders and listens on a Linux abstract socket whose
// random name it writes into the lock files; a later launch finds the lock
// taken, reads the name, tells the first one through the socket and ends.
// An abstract socket has no file a cleaner could remove, and nobody else can
// take the lock, so a later launch always reaches the running copy.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace lumeran {

class SingleInstance {
public:
    enum class Role { first, later };

    // Takes the lock in the folder, or reaches the instance that holds it.
    // A holder that gives no address within the wait is an error; one that
    // ends meanwhile leaves the lock to this launch.
    static Result<std::unique_ptr<SingleInstance>> claim(
        const std::filesystem::path& folder, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    // The same over a lock in each folder, taken in their order: the first
    // launch holds them all, a later one reaches the holder of the first it
    // finds taken. A lock that a copy on another computer holds (a shared
    // home folder) is left to it; with no lock of this computer's own left,
    // the launch fails and says so.
    static Result<std::unique_ptr<SingleInstance>> claim(
        const std::vector<std::filesystem::path>& folders,
        std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // The listening socket of the first instance; watch it for reading.
    int listen_fd() const { return listen_fd_.get(); }
    // The abstract socket's name, without its leading NUL.
    const std::string& address() const { return address_; }
    // Takes one waiting connection; true when it came from a process of this
    // user. Anyone may connect to an abstract socket: this check is what
    // keeps other users from driving the running copy.
    bool accept_launch();

private:
    SingleInstance() = default;
    Role role_ = Role::first;
    std::vector<FileDescriptor> lock_fds_;
    FileDescriptor listen_fd_;
    std::string address_;
};

// The application's guard: locks in its state folder and, when usable, its
// runtime folder (shell/runtime_dir.h).
Result<std::unique_ptr<SingleInstance>> claim_single_instance(
    std::string_view identifier, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

}  // namespace lumeran
