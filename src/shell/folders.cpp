#include "shell/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system_error.h"

namespace lumeran {

Result<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return Error{"no home folder: HOME is not set and the user database has no home for this user"};
}

namespace {

// An XDG variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback, std::string_view identifier) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value) / identifier;
    auto home = home_folder();
    if (!home) return home.error();
    return home.value() / fallback / identifier;
}

}  // namespace

Result<std::filesystem::path> data_folder(std::string_view identifier) {
    return xdg_folder("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> state_folder(std::string_view identifier) {
    return xdg_folder("XDG_STATE_HOME", ".local/state", identifier);
}

Status make_private_folders(const std::filesystem::path& path) {
    // The folders hold the invite code and the record of where text was
    // rewritten, so a folder made here is the user's alone.
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            return system_error("cannot create folder " + partial.string(), ENOTDIR);
        }
        // Another thread may make the same folder at the same moment.
        if (::mkdir(partial.c_str(), 0700) == 0 ||
            (errno == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
            continue;
        return system_error("cannot create folder " + partial.string());
    }
    return {};
}

}  // namespace lumeran
