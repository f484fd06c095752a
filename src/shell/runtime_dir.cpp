#include "shell/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/system_error.h"
#include "shell/folders.h"

namespace lumeran {

namespace {

bool is_own_directory(const std::filesystem::path& path, bool follow_links) {
    struct stat info {};
    const int found = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return found == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

Result<std::filesystem::path> own_folder(const std::filesystem::path& path, bool follow_links) {
    if (auto made = make_private_folders(path); !made) return made.error();
    if (!is_own_directory(path, follow_links)) return Error{path.string() + " is not a folder of this user"};
    if (::chmod(path.c_str(), 0700) != 0) return system_error("cannot protect " + path.string());
    return path;
}

}  // namespace

std::optional<std::filesystem::path> usable_runtime_subfolder(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/' || !is_own_directory(runtime, false)) return std::nullopt;
    // Our own name there as a file, a link or another's folder: not ours to
    // use, and not ours to remove either.
    auto own = own_folder(std::filesystem::path(runtime) / std::string(identifier), false);
    if (!own) return std::nullopt;
    return *own;
}

Result<std::filesystem::path> private_state_dir(std::string_view identifier) {
    // The state folder lies in the user's home, which dotfile managers may
    // make of links; it is this user's all the same.
    auto state = state_folder(identifier);
    if (!state) return state.error();
    return own_folder(*state, true);
}

Result<std::filesystem::path> private_runtime_dir(std::string_view identifier) {
    if (auto runtime = usable_runtime_subfolder(identifier)) return *runtime;
    return private_state_dir(identifier);
}

}  // namespace lumeran
