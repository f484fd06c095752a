#include "core/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file_descriptor.h"
#include "shell/folders.h"
#include "base/unicode_text.h"

namespace lumeran {

std::string diagnostics_line(std::chrono::system_clock::time_point now, std::string_view message) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = std::to_string(seconds > 0 ? seconds : 0);
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

std::string log_text(std::string_view bytes) {
    std::string text = printable_text(bytes);
    // Well-formed now: a character starts at every byte that is not a continuation byte.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters > LOG_TEXT_MAX_CHARS) {
            text.resize(i);
            break;
        }
    }
    return text;
}

void append_diagnostics_line(const AppHandle& app, std::string_view message) {
    auto folder = app->shell.app_log_dir();
    if (!folder) return;
    // A folder that cannot be made shows in the open below.
    (void)make_private_folders(folder.value());
    const auto path = folder.value() / DIAGNOSTICS_FILE_NAME;
    // The log tells which applications the user rewrote text in: the user's eyes only.
    auto log = open_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (!log) return;
    // A failed write is dropped: the log never fails its caller.
    (void)write_all(log->get(), diagnostics_line(app->platform.clock.wall_now(), message));
}

}  // namespace lumeran
