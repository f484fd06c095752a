#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"

namespace lumeran {

inline constexpr const char* DIAGNOSTICS_FILE_NAME = "diagnostics.log";

// The most characters that one text from outside (an application's id, a
// path, an error's text) takes in a line of the log.
inline constexpr std::size_t LOG_TEXT_MAX_CHARS = 256;

// Outside text fit for a line of the log: control characters and stray bytes
// replaced, then cut after LOG_TEXT_MAX_CHARS characters, never inside one.
std::string log_text(std::string_view bytes);

// "<seconds since the epoch> <message>\n"; 0 seconds before the epoch.
std::string diagnostics_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to diagnostics.log; never fails its caller.
void append_diagnostics_line(const AppHandle& app, std::string_view message);

}  // namespace lumeran
