// The AT-SPI reader helper: answers one selection read per request line on
// standard input, on its own main loop, so that libatspi's process-wide state
// and a hung application never reach the process that asks.
//
// Request: "<pid> <timeout_ms>\n". Answer: "T <length>\n" and the bytes, or "N\n".

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_descriptor.h"
#include "platform/x11/atspi_reader.h"

namespace {

std::string pending;

gboolean on_input(GIOChannel*, GIOCondition, gpointer loop) {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return TRUE;
    if (n <= 0) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return FALSE;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        int pid = 0, timeout_ms = 0;
        std::string answer = "N\n";
        if (std::sscanf(line.c_str(), "%d %d", &pid, &timeout_ms) == 2 && pid > 0 && timeout_ms > 0) {
            if (auto text = lumeran::x11::read_focused_selection(pid, timeout_ms))
                answer = "T " + std::to_string(text->size()) + "\n" + *text;
        }
        if (!lumeran::write_all(STDOUT_FILENO, answer)) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

int main() {
    if (!lumeran::x11::atspi_reader_init()) {
        std::fprintf(stderr, "lumeran-atspi-reader: no accessibility bus\n");
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, loop);
    // Ready: the asking side waits for this before its first request.
    (void)lumeran::write_all(STDOUT_FILENO, "R\n");
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_main_loop_unref(loop);
    return 0;
}
