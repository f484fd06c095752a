#pragma once
// The AT-SPI read itself, as the reader helper process runs it: the focused
// accessible of an application and its first text selection.

#include <optional>
#include <string>

namespace lumeran::x11 {

// Connects to the accessibility bus; false when there is none.
bool atspi_reader_init();

// The text of selection 0 of the focused accessible of the application with
// that pid; none when there is no such application, nothing is focused,
// nothing is selected or a request fails. Each request is bounded by the
// timeout.
std::optional<std::string> read_focused_selection(int pid, int timeout_ms);

}  // namespace lumeran::x11
