#pragma once
// The key-value store as the pages reach it: open a store by a path inside
// the data folder and get, set and save it by the handle the open answered.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/settings_store.h"

namespace lumeran {

// The stores one page has opened, by the handle it was given.
class PageStores {
public:
    PageStores(StoreRegistry& registry, std::filesystem::path data_dir)
        : registry_(registry), data_dir_(std::move(data_dir)) {}

    // Runs "load", "get", "set" or "save" with the page's arguments and gives
    // the answer, or the reason as text.
    Result<nlohmann::json> run(std::string_view operation, const nlohmann::json& args);

private:
    Result<nlohmann::json> load(const nlohmann::json& args);
    Result<std::shared_ptr<SettingsStore>> store_of(const nlohmann::json& args);

    StoreRegistry& registry_;
    std::filesystem::path data_dir_;
    std::map<std::int64_t, std::shared_ptr<SettingsStore>> open_;
    std::int64_t next_rid_ = 1;
};

// A store path a page may name: relative, not empty, and with no component
// that leaves the data folder.
bool is_safe_store_path(std::string_view path);

}  // namespace lumeran
