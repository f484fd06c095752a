/*
 * Closes, opens and writes through raw descriptors, turning failures into error values that carry
 * errno. Opening and writing repeat after EINTR, while closing makes a single attempt.
 */
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

namespace lumeran {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// release() empties the object before the system call, so the destructor cannot close the same
// number again, even after a failure.
Status FileDescriptor::close() {
    // A close interrupted by a signal has still released the descriptor on
    // Linux, so it is never retried.
    if (::close(release()) != 0) return system_error("cannot close");
    return {};
}

Result<FileDescriptor> open_file(const char* path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return system_error("cannot open");
    return FileDescriptor(fd);
}

Status write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error("cannot write");
        }
        // A zero return makes no progress and sets no errno, so EIO is supplied instead of
        // looping.
        if (n == 0) return system_error("cannot write", EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace lumeran
