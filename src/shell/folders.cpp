#include "shell/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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

}  // namespace lumeran
