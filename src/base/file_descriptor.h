#pragma once
// A file descriptor owned by one object, closed on every path out of its
// scope, and the reads and writes that retry what a signal interrupted.

#include <cstddef>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lumeran {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    // Closes now, for callers to whom a failed close means lost data.
    Status close();

private:
    int fd_ = -1;
};

// open(2), retried while a signal interrupts it; the error keeps errno.
Result<FileDescriptor> open_file(const char* path, int flags, unsigned mode = 0);

// Writes every byte, retrying interrupted and partial writes. The error
// says "cannot write" and keeps errno for the caller's own wording.
Status write_all(int fd, std::string_view bytes);

}  // namespace lumeran
