#pragma once
// The focused element's selected text through AT-SPI. The read runs in a
// helper process (lumeran-atspi-reader) that stays up between reads: libatspi
// is process-global and wants a main loop of its own, and a hung application
// must not hold the caller beyond its bound, so a reader that overruns it is
// killed and started afresh.

#include <sys/types.h>

#include <filesystem>
#include <mutex>

#include "base/file_descriptor.h"
#include "platform/platform.h"

namespace lumeran::x11 {

class X11Accessibility : public Accessibility {
public:
    // The front application's pid comes from the workspace.
    X11Accessibility(Workspace& workspace, std::filesystem::path reader);
    ~X11Accessibility() override;

    // X11 has no accessibility permission: always trusted; the prompt flag changes nothing.
    bool is_trusted(bool prompt) override;
    // At most two requests' worth of the timeout in all (the focused element,
    // then its selection), however the application behaves.
    std::optional<std::string> focused_selected_text(std::chrono::milliseconds timeout) override;
    // The first failure to start the reader, once.
    std::optional<std::string> unreported_failure() override;

private:
    bool start();
    void stop();
    enum class Wait { line, timeout, closed };
    Wait read_line(std::string& line, std::chrono::steady_clock::time_point deadline);
    bool read_bytes(std::string& out, std::size_t count, std::chrono::steady_clock::time_point deadline);

    Workspace& workspace_;
    std::filesystem::path reader_;
    std::mutex mutex_;
    pid_t child_ = -1;
    FileDescriptor fd_;
    bool ready_ = false;
    std::string buffer_;
    bool start_failed_ = false;
    std::optional<std::string> failure_;
};

// The reader beside the running executable, or where the installation put it.
std::filesystem::path default_atspi_reader_path();

}  // namespace lumeran::x11
