#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"

namespace lumeran {

inline constexpr const char* DIAGNOSTICS_FILE_NAME = "diagnostics.log";

// "<seconds since the epoch> <message>\n"; 0 seconds before the epoch.
std::string diagnostics_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to diagnostics.log; never fails its caller.
void append_diagnostics_line(const AppHandle& app, std::string_view message);

}  // namespace lumeran
