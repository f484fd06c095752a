#pragma once
// One running instance per user: the first launch holds a lock and listens
// on a local socket; a later launch finds the lock taken, tells the first one
// through the socket and ends.

#include <filesystem>
#include <memory>

#include "result.h"

namespace lumeran {

class SingleInstance {
public:
    enum class Role { first, later };

    // Takes the lock in the folder, or reaches the instance that holds it.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // The listening socket of the first instance; watch it for reading.
    int listen_fd() const { return listen_fd_; }
    // Takes one waiting connection; true when it came from a process of this user.
    bool accept_launch();

private:
    SingleInstance() = default;
    Role role_ = Role::first;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace lumeran
