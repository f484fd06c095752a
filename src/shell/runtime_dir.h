#pragma once
// The application's private runtime folder: the single-instance lock and
// the tray icon's file live there.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lumeran {

// $XDG_RUNTIME_DIR/<identifier> when the runtime folder is usable, else the
// application's state folder ($XDG_STATE_HOME/<identifier>, by default
// ~/.local/state/<identifier>). Either is made mode 0700 and must be a
// folder of this user. Nothing goes to a shared folder such as /tmp, where
// another user could create the name first or a cleaner could remove it.
Result<std::filesystem::path> private_runtime_dir(std::string_view identifier);

}  // namespace lumeran
