#pragma once
// The application's private runtime folder: the single-instance socket and
// the tray icon's file live there.

#include <filesystem>
#include <string_view>

#include "result.h"

namespace lumeran {

// $XDG_RUNTIME_DIR/<identifier> when the runtime folder is usable, else
// /tmp/<identifier>-<uid>. Created with mode 0700; a folder that is not a
// real directory owned by this user is refused, so nobody else can plant or
// read our socket.
Result<std::filesystem::path> private_runtime_dir(std::string_view identifier);

}  // namespace lumeran
