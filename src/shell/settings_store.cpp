#include "shell/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace lumeran {

namespace {

std::string os_error(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// Closes the descriptor on every path out of the save.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

Status write_all(int fd, const std::string& bytes, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{os_error("cannot write", path, errno)};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string temporary_name(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << '.' << target.filename().string() << '.' << std::hex << random() << ".tmp";
    return name.str();
}

}  // namespace

std::string settings_file_text(const std::map<std::string, nlohmann::json>& entries) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : entries) object[key] = value;
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

SettingsStore::SettingsStore(std::filesystem::path path, StoreOptions options, TimerFactory& timers)
    : path_(std::move(path)), options_(std::move(options)) {
    if (options_.auto_save) {
        auto_save_ = timers.make([this] {
            // The timer has already cleared its pending mark; a failed write waits for the next change.
            (void)save();
        });
    }
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::load() {
    std::string text;
    // Read through the descriptor: a stream would throw on a folder in the
    // file's place, and an unreadable file only means an empty store.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return;
        }
        text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : parsed.items()) entries_[key] = value;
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
    std::lock_guard lock(mutex_);
    const auto folder = path_.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return Error{"cannot create folder " + folder.string() + ": " + ec.message()};
    }
    const std::string bytes = settings_file_text(entries_);

    // The new contents go to a private file beside the old one and replace it
    // by a rename, so a crash or a full disk never leaves a half-written
    // settings.json; the file holds the invite code, so only its owner may read it.
    const auto temporary = (folder.empty() ? std::filesystem::path(".") : folder) / temporary_name(path_);
    FileDescriptor file;
    do {
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return Error{os_error("cannot create", temporary, errno)};
    auto fail = [&](std::string text) -> Status {
        ::unlink(temporary.c_str());
        return Error{std::move(text)};
    };
    if (auto written = write_all(file.fd, bytes, temporary); !written) return fail(written.error().text);
    if (::fsync(file.fd) != 0) return fail(os_error("cannot flush", temporary, errno));
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail(os_error("cannot close", temporary, errno));
    if (::rename(temporary.c_str(), path_.c_str()) != 0) return fail(os_error("cannot replace", path_, errno));
    return {};
}

std::shared_ptr<SettingsStore> StoreRegistry::open(const std::filesystem::path& path, const StoreOptions& options) {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(path); it != stores_.end()) return it->second;
    auto store = std::make_shared<SettingsStore>(path, options, timers_);
    store->load();
    stores_.emplace(path, store);
    return store;
}

std::shared_ptr<SettingsStore> StoreRegistry::find(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(path);
    return it == stores_.end() ? nullptr : it->second;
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
