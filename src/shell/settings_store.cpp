#include "shell/settings_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>

#include "base/file_descriptor.h"
#include "base/system_error.h"
#include "shell/folders.h"

namespace lumeran {

namespace {

std::string os_error(const std::string& what, const std::filesystem::path& path, int error) {
    return system_error(what + " " + path.string(), error).text;
}

std::string temporary_name(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << '.' << target.filename().string() << '.' << std::hex << random() << ".tmp";
    return name.str();
}

// The names temporary_name gives for the file: ".<name>.<hex>.tmp".
bool is_temporary_of(const std::string& candidate, const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    const std::string suffix = ".tmp";
    if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
        !candidate.ends_with(suffix))
        return false;
    const auto middle =
        std::string_view(candidate).substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    return middle.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A save cut short by a crash or a kill leaves its temporary, which holds
// the invite code; they are ours alone, so the next load removes them.
void remove_leftover_temporaries(const std::filesystem::path& target) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!is_temporary_of(name, target)) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(it->path().c_str());
    }
}

// The file a chain of symbolic links at the path leads to (the path itself
// when it is no link), so a save replaces that file and keeps the links.
Result<std::filesystem::path> file_behind_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> target(std::size_t(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return Error{os_error("cannot read the link", current, errno)};
        if (std::size_t(length) == target.size()) {  // it grew since the lstat; look again
            --hops;
            continue;
        }
        const std::filesystem::path next(std::string(target.data(), std::size_t(length)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return Error{os_error("cannot follow", path, ELOOP)};
}

// Whether the text nests arrays and objects deeper than the bound, or its
// saved form would pass the byte bound. Read on the raw text, before any
// parse: the JSON library copies, dumps and frees values recursively, and the
// saved form indents each line by its depth, so both grow with the depth. The
// size counted is what the store would write for this text: its bytes
// outside white space, a blank after each colon, and each line's break and
// indentation.
bool too_deep_or_large_to_keep(std::string_view text) {
    std::size_t depth = 0;
    std::size_t saved = 0;
    bool in_string = false;
    bool escaped = false;
    bool opened = false;  // a container just opened: a line follows unless it closes at once
    for (const char c : text) {
        if (in_string) {
            ++saved;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        const bool closing = c == ']' || c == '}';
        if (opened && !closing) saved += 1 + 2 * depth;
        if (closing && !opened && depth > 0) saved += 1 + 2 * (depth - 1);
        opened = false;
        ++saved;
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > SETTINGS_MAX_DEPTH) return true;
            opened = true;
        } else if (closing) {
            if (depth > 0) --depth;
        } else if (c == ',') {
            saved += 1 + 2 * depth;
        } else if (c == ':') {
            ++saved;
        }
        if (saved > SETTINGS_MAX_BYTES) return true;
    }
    return false;
}

// Whether something other than a regular file lies at the path, links
// followed: a folder, a FIFO, a device or a socket.
bool is_special_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// "<file>.unreadable-<local time>", with a number added should that name
// be taken; an earlier copy kept aside is never replaced.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + ".unreadable-" + stamp;
    for (int n = 1; n < 100; ++n) {
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // Some file systems cannot rename without replacing; a new link
        // refuses an existing name just the same.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = ::link(file.c_str(), aside.c_str());
            if (moved == 0) ::unlink(file.c_str());
        }
        if (moved == 0) {
            // The copy holds whatever the file held, the invite code too.
            (void)::chmod(aside.c_str(), 0600);
            return std::filesystem::path(aside);
        }
        if (errno != EEXIST) return Error{os_error("cannot keep the unreadable", file, errno)};
    }
    return Error{os_error("cannot keep the unreadable", file, EEXIST)};
}

}  // namespace

std::string settings_file_text(const std::map<std::string, nlohmann::json>& entries) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : entries) object[key] = value;
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

SettingsStore::SettingsStore(std::filesystem::path path, StoreOptions options, TimerFactory& timers,
                             SetAsideObserver on_set_aside)
    : path_(std::move(path)), options_(std::move(options)), on_set_aside_(std::move(on_set_aside)) {
    if (options_.auto_save) {
        auto_save_ = timers.make([this] {
            // The timer has already cleared its pending mark; a failed write waits for the next change.
            (void)save();
        });
    }
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::load() {
    auto file = file_behind_links(path_);
    if (file) {
        remove_leftover_temporaries(*file);
        if (*file != path_) remove_leftover_temporaries(path_);
    }
    // A FIFO would block the open and the read, a device could be read for
    // ever: only a regular file is opened, without waiting, and the
    // descriptor is checked again in case the name changed in between.
    if (is_special_file(path_)) return;
    auto opened = open_file(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        // A file that is there but cannot be opened must not be replaced
        // unseen either; a missing one has nothing to keep.
        struct stat info {};
        if (opened.error().code != ENOENT && file && ::lstat(file->c_str(), &info) == 0 &&
            (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            std::lock_guard lock(mutex_);
            keep_unreadable_ = true;
        }
        return;
    }
    const FileDescriptor fd = std::move(opened.value());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::string text;
    text.reserve(std::size_t(std::min<off_t>(info.st_size, off_t(SETTINGS_MAX_BYTES))) + 1);
    bool read_whole = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            read_whole = false;
            break;
        }
        // Larger than the bound: unreadable, whatever follows.
        if (std::size_t(got) > SETTINGS_MAX_BYTES - text.size()) {
            read_whole = false;
            break;
        }
        text.append(buffer, std::size_t(got));
    }
    const bool readable = read_whole && !too_deep_or_large_to_keep(text);
    // A UTF-8 byte order mark before the object is skipped by the parser:
    // such a file is readable and keeps its settings.
    nlohmann::json parsed = readable ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    std::lock_guard lock(mutex_);
    if (!readable || parsed.is_discarded() || !parsed.is_object()) {
        // An empty file holds nothing to keep.
        keep_unreadable_ = !readable || !text.empty();
        return;
    }
    for (auto& [key, value] : parsed.items()) entries_[key] = std::move(value);
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    if (options_.defaults.is_object())
        if (auto it = options_.defaults.find(key); it != options_.defaults.end()) return *it;
    return std::nullopt;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        entries_[key] = std::move(value);
    }
    schedule_auto_save();
}

bool SettingsStore::remove(const std::string& key) {
    bool removed;
    {
        std::lock_guard lock(mutex_);
        removed = entries_.erase(key) > 0;
    }
    if (removed) schedule_auto_save();
    return removed;
}

void SettingsStore::clear() {
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    schedule_auto_save();
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : entries_) out.push_back(key);
    return out;
}

std::size_t SettingsStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string SettingsStore::serialize() const {
    std::lock_guard lock(mutex_);
    return settings_file_text(entries_);
}

void SettingsStore::schedule_auto_save() {
    std::lock_guard lock(timer_mutex_);
    if (auto_save_) auto_save_->schedule(*options_.auto_save);
}

Status SettingsStore::save() {
    {
        std::lock_guard lock(timer_mutex_);
        if (auto_save_) auto_save_->cancel();
    }
    std::optional<SetAside> set_aside;
    Status written;
    {
        std::lock_guard lock(mutex_);
        written = write_file(set_aside);
    }
    if (set_aside && on_set_aside_) on_set_aside_(*set_aside);
    return written;
}

Status SettingsStore::write_file(std::optional<SetAside>& set_aside) {
    auto file = file_behind_links(path_);
    if (!file) return file.error();
    // A folder, a FIFO, a device or a socket is never replaced, nor moved:
    // it stays exactly as it is, and the settings stay in memory.
    if (is_special_file(*file)) {
        if (!told_not_regular_) set_aside = SetAside{*file, {}};
        told_not_regular_ = true;
        return Error{"cannot replace " + file->string() + ": not a regular file"};
    }
    const auto folder = file->parent_path();
    if (!folder.empty())
        if (auto made = make_private_folders(folder); !made) return made;
    const std::string bytes = settings_file_text(entries_);

    if (keep_unreadable_) {
        auto aside = move_aside(*file);
        if (!aside && ::access(file->c_str(), F_OK) == 0) return aside.error();
        if (aside) set_aside = SetAside{*file, *aside};
        keep_unreadable_ = false;
    }

    // The new contents go to a private file beside the old one and replace it
    // by a rename, so a crash or a full disk never leaves a half-written
    // settings.json; the file holds the invite code, so only its owner may read it.
    const auto temporary = (folder.empty() ? std::filesystem::path(".") : folder) / temporary_name(*file);
    auto opened = open_file(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!opened) return Error{os_error("cannot create", temporary, opened.error().code)};
    FileDescriptor out = std::move(*opened);
    auto fail = [&](std::string text) -> Status {
        ::unlink(temporary.c_str());
        return Error{std::move(text)};
    };
    if (auto done = write_all(out.get(), bytes); !done)
        return fail(os_error("cannot write", temporary, done.error().code));
    if (::fsync(out.get()) != 0) return fail(os_error("cannot flush", temporary, errno));
    if (auto closed = out.close(); !closed) return fail(os_error("cannot close", temporary, closed.error().code));
    if (::rename(temporary.c_str(), file->c_str()) != 0) return fail(os_error("cannot replace", *file, errno));
    return {};
}

std::shared_ptr<SettingsStore> StoreRegistry::open(const std::filesystem::path& path, const StoreOptions& options) {
    const auto key = path.lexically_normal();
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(key); it != stores_.end()) return it->second;
    auto store = std::make_shared<SettingsStore>(key, options, timers_, [this](const SetAside& set_aside) {
        SetAsideObserver observer;
        {
            std::lock_guard lock(mutex_);
            observer = observer_;
        }
        if (observer) observer(set_aside);
    });
    store->load();
    stores_.emplace(key, store);
    return store;
}

std::shared_ptr<SettingsStore> StoreRegistry::find(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(path.lexically_normal());
    return it == stores_.end() ? nullptr : it->second;
}

void StoreRegistry::set_set_aside_observer(SetAsideObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StoreRegistry::save_all() {
    std::vector<std::shared_ptr<SettingsStore>> stores;
    {
        std::lock_guard lock(mutex_);
        for (auto& [path, store] : stores_) stores.push_back(store);
    }
    for (auto& store : stores) (void)store->save();  // the exit save drops its errors
}

}  // namespace lumeran
