#pragma once
// The AT-SPI read itself, as the reader helper process runs it: the focused
// text object of an application and its selection.

#include <optional>
#include <string>

namespace lumeran::x11 {

// Connects to the accessibility bus; false when there is none.
bool atspi_reader_init();

// The selected text of the focused text object of the application with that
// pid, when it is the whole selection of its window. None when there is no
// such application, nothing is focused or selected, a request fails, or the
// read cannot be sure that it has all of the selection (several ranges,
// embedded objects, other objects of the window with selections of their
// own). While nothing is focused, as for a moment after the shortcut's key
// grab, it looks again for a short while. Each request is bounded by the
// timeout, and so is the whole read.
std::optional<std::string> read_focused_selection(int pid, int timeout_ms);

}  // namespace lumeran::x11
