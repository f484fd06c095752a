#pragma once
// The per-user folders of the application, after the XDG base directories.

#include <filesystem>
#include <string_view>

#include "result.h"

namespace lumeran {

// HOME when set and not empty, else the home folder of the user database entry.
Result<std::filesystem::path> home_folder();

// $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>.
Result<std::filesystem::path> data_folder(std::string_view identifier);

// $XDG_STATE_HOME/<identifier>, default ~/.local/state/<identifier>.
Result<std::filesystem::path> state_folder(std::string_view identifier);

}  // namespace lumeran
