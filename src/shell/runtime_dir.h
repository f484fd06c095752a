#pragma once
// The application's private folders: the single-instance locks lie in the
// state folder and, when it is usable, in the runtime folder, which also
// holds the tray icon's file (else the state folder does).

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace lumeran {

// $XDG_RUNTIME_DIR/<identifier>, made mode 0700, when the runtime folder is
// usable: an absolute path to a folder of this user, not a link, in which
// the name is free or already this user's folder. None otherwise.
std::optional<std::filesystem::path> usable_runtime_subfolder(std::string_view identifier);

// The application's state folder ($XDG_STATE_HOME/<identifier>, by default
// ~/.local/state/<identifier>), made mode 0700; it must be a folder of this
// user. It is there whatever state the runtime folder is in.
Result<std::filesystem::path> private_state_dir(std::string_view identifier);

// The usable runtime subfolder, else the state folder. Nothing goes to a
// shared folder such as /tmp, where another user could create the name first
// or a cleaner could remove it.
Result<std::filesystem::path> private_runtime_dir(std::string_view identifier);

}  // namespace lumeran
