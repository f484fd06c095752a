#pragma once
// The per-user folders of the application, after the XDG base directories.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lumeran {

// HOME when set and not empty, else the home folder of the user database entry.
Result<std::filesystem::path> home_folder();

// $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>.
Result<std::filesystem::path> data_folder(std::string_view identifier);

// $XDG_STATE_HOME/<identifier>, default ~/.local/state/<identifier>.
Result<std::filesystem::path> state_folder(std::string_view identifier);

// Creates every missing folder of the path with mode 0700; folders that
// already exist keep their mode. Fails when a component is not a folder.
Status make_private_folders(const std::filesystem::path& path);

}  // namespace lumeran
