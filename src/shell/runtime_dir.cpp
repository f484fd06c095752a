#include "shell/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumeran {

namespace {

bool is_own_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

Result<std::filesystem::path> own_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{"cannot create " + path.string() + ": " + std::strerror(errno)};
    if (!is_own_directory(path)) return Error{path.string() + " is not a folder of this user"};
    if (::chmod(path.c_str(), 0700) != 0) return Error{"cannot protect " + path.string() + ": " + std::strerror(errno)};
    return path;
}

}  // namespace

Result<std::filesystem::path> private_runtime_dir(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && is_own_directory(runtime))
        return own_folder(std::filesystem::path(runtime) / std::string(identifier));
    return own_folder(std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid())));
}

}  // namespace lumeran
