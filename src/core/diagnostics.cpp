#include "core/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "shell/folders.h"

namespace lumeran {

std::string diagnostics_line(std::chrono::system_clock::time_point now, std::string_view message) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = std::to_string(seconds > 0 ? seconds : 0);
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

void append_diagnostics_line(const AppHandle& app, std::string_view message) {
    auto folder = app->shell.app_log_dir();
    if (!folder) return;
    // A folder that cannot be made shows in the open below.
    (void)make_private_folders(folder.value());
    const auto path = folder.value() / DIAGNOSTICS_FILE_NAME;
    int fd;
    do {
        // The log tells which applications the user rewrote text in: the user's eyes only.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    const std::string line = diagnostics_line(app->platform.clock.wall_now(), message);
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a failed write is dropped: the log never fails its caller
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace lumeran
