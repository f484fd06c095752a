#pragma once
// The key-value store held in a JSON file: one store per resolved path,
// shared by the native side and the pages, saved a moment after the latest
// change and once more at exit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/delayed_task.h"

namespace lumeran {

// The most bytes of settings.json read, and the most its saved form may
// take: larger, the file is unreadable and kept aside.
inline constexpr std::size_t SETTINGS_MAX_BYTES = 16 * 1024 * 1024;
// The deepest nesting of arrays and objects read; deeper, the file is
// unreadable and kept aside.
inline constexpr std::size_t SETTINGS_MAX_DEPTH = 512;

// An unreadable file that a save moved out of the way instead of replacing
// it; `kept_as` is empty for one that is not a regular file, which a save
// leaves where and as it is.
struct SetAside {
    std::filesystem::path file;
    std::filesystem::path kept_as;
};
using SetAsideObserver = std::function<void(const SetAside&)>;

struct StoreOptions {
    // Quiet time after the latest change before the file is written; none: never automatically.
    std::optional<std::chrono::nanoseconds> auto_save;
    // Values for keys the file does not hold.
    nlohmann::json defaults = nlohmann::json::object();
};

class SettingsStore {
public:
    // The observer hears of every unreadable file a save moves aside.
    SettingsStore(std::filesystem::path path, StoreOptions options, TimerFactory& timers,
                  SetAsideObserver on_set_aside = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const StoreOptions& options() const { return options_; }

    // Reads the file once; anything but a readable JSON object leaves the
    // store empty and the file untouched until the first save, which moves
    // such a file aside before it writes. Removes temporaries that earlier
    // saves left behind.
    void load();

    // A copy of the value, or none when the key is absent (a stored null is a value).
    std::optional<nlohmann::json> get(const std::string& key) const;
    // Puts the value under the key and schedules the automatic save.
    void set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);
    void clear();
    std::vector<std::string> keys() const;
    std::size_t size() const;

    // Writes the file now and cancels a pending automatic save. A symbolic
    // link in the file's place stays: the file it leads to is replaced.
    Status save();

    // The file's bytes for the current contents.
    std::string serialize() const;

private:
    void schedule_auto_save();

    Status write_file(std::optional<SetAside>& set_aside);

    std::filesystem::path path_;
    StoreOptions options_;
    SetAsideObserver on_set_aside_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> entries_;
    // The file was there but not a JSON object: the next save keeps it aside.
    bool keep_unreadable_ = false;
    // A save found no regular file at the path and said so.
    bool told_not_regular_ = false;
    std::mutex timer_mutex_;
    std::unique_ptr<DelayedTask> auto_save_;
};

// The file form of a store's contents: pretty-printed by two blanks, object
// keys in byte order, only '"', '\\' and U+0000..U+001F escaped, "{}" when empty.
std::string settings_file_text(const std::map<std::string, nlohmann::json>& entries);

// The key-value store service: its table of open stores by resolved path.
class StoreRegistry {
public:
    explicit StoreRegistry(TimerFactory& timers) : timers_(timers) {}
    // The store already open for the path, unchanged, or a new one opened with
    // these options and loaded from its file. Paths are compared in their
    // lexically normal form, so "./a.json" and "a.json" are one store.
    std::shared_ptr<SettingsStore> open(const std::filesystem::path& path, const StoreOptions& options);
    std::shared_ptr<SettingsStore> find(const std::filesystem::path& path) const;
    // The exit save: every open store once more, errors dropped.
    void save_all();
    // Told of every unreadable file a store moves aside, from the saving thread.
    void set_set_aside_observer(SetAsideObserver observer);

private:
    TimerFactory& timers_;
    SetAsideObserver observer_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace lumeran
