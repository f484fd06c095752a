/*
 * Answers a page's store operations, given as a name and JSON arguments, from settings stores kept
 * in a table under integer handles. A page loads first: the path is checked, the store is opened
 * under the data folder and its handle is returned. Later get, set and save calls pass that handle
 * as rid to reach the same store. Refused calls return error text.
 */
#include "shell/page_store.h"

namespace lumeran {

namespace {

std::string store_error(std::string_view operation, std::string_view reason) {
    return "store." + std::string(operation) + ": " + std::string(reason);
}

Result<std::string> string_arg(const nlohmann::json& args, const char* key, std::string_view operation) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return Error{store_error(operation, "argument `" + std::string(key) + "` must be a string")};
    return it->get<std::string>();
}

}  // namespace

// The test is purely lexical and never touches the disk. A ".." part is refused wherever it
// stands, so "a/../b.json" fails although it would resolve to "b.json".
bool is_safe_store_path(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path p{std::string(path)};
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    // The path must still name a file once "." parts and doubled slashes
    // are gone: "settings.json/." names the folder-like "settings.json/".
    const auto normal = p.lexically_normal();
    // The normal form of "./" is ".", which still counts as having a filename, so it is ruled out
    // by name.
    return normal.has_filename() && normal.filename() != "." && normal.filename() != "..";
}

Result<nlohmann::json> PageStores::run(std::string_view operation, const nlohmann::json& args) {
    if (!args.is_object()) return Error{store_error(operation, "arguments must be an object")};
    // Load runs before the handle lookup because its caller has no rid yet.
    if (operation == "load") return load(args);

    auto store = store_of(args);
    if (!store) return store.error();
    if (operation == "get") {
        auto key = string_arg(args, "key", operation);
        if (!key) return key.error();
        auto value = (*store)->get(*key);
        // The answer is a pair of value and found flag, so a stored null, [null, true], differs
        // from a missing key, [null, false].
        nlohmann::json answer = nlohmann::json::array();
        answer.push_back(value ? *value : nlohmann::json(nullptr));
        answer.push_back(value.has_value());
        return answer;
    }
    if (operation == "set") {
        auto key = string_arg(args, "key", operation);
        if (!key) return key.error();
        // A call without a value is not refused; it sets the key to null.
        auto value = args.find("value");
        (*store)->set(*key, value == args.end() ? nlohmann::json(nullptr) : *value);
        return nlohmann::json(nullptr);
    }
    if (operation == "save") {
        auto saved = (*store)->save();
        if (!saved) return Error{store_error(operation, saved.error().text)};
        return nlohmann::json(nullptr);
    }
    return Error{store_error(operation, "unknown store operation")};
}

Result<nlohmann::json> PageStores::load(const nlohmann::json& args) {
    auto path = string_arg(args, "path", "load");
    if (!path) return path.error();
    // The page names a file of the application's data folder; anything that
    // could reach outside it is refused rather than resolved.
    if (!is_safe_store_path(*path))
        return Error{store_error("load", "path `" + *path + "` is not a relative file path")};

    StoreOptions options;
    auto given = args.find("options");
    if (given != args.end() && given->is_object()) {
        auto auto_save = given->find("autoSave");
        if (auto_save != given->end()) {
            // A count of 250 gives 250 ms and true gives 100 ms, while false, -5 or 1.5 leaves the
            // default of StoreOptions in place.
            if (auto_save->is_number_unsigned() ||
                (auto_save->is_number_integer() && auto_save->get<std::int64_t>() >= 0))
                options.auto_save = std::chrono::milliseconds(auto_save->get<std::int64_t>());
            else if (auto_save->is_boolean() && auto_save->get<bool>())
                options.auto_save = std::chrono::milliseconds(100);
        }
        auto defaults = given->find("defaults");
        if (defaults != given->end() && defaults->is_object()) options.defaults = *defaults;
    }
    auto store = registry_.open(data_dir_ / *path, options);
    // Every load takes a new handle, even for a path loaded before.
    const auto rid = next_rid_++;
    open_[rid] = std::move(store);
    return nlohmann::json(rid);
}

// The returned shared pointer keeps the store alive for the whole operation.
Result<std::shared_ptr<SettingsStore>> PageStores::store_of(const nlohmann::json& args) {
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_integer()) return Error{"store: argument `rid` must be a store handle"};
    auto it = open_.find(rid->get<std::int64_t>());
    if (it == open_.end()) return Error{"store: no open store with handle " + std::to_string(rid->get<std::int64_t>())};
    return it->second;
}

}  // namespace lumeran
