#pragma once
// What the settings store's tests read and write around it: a file's bytes,
// a folder's names, and the copies a save kept aside.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/settings_store.h"

namespace lumeran::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// At most the first `most` bytes.
inline std::string read_file(const std::filesystem::path& path, std::size_t most) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(most, '\0');
    in.read(bytes.data(), std::streamsize(most));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file of the folder by name, so a test sees what a save left beside the file.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> found;
    const auto prefix = file.filename().string() + ".unreadable-";
    for (auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

inline bool is_json_object(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}

// The automatic save most tests open the store with.
inline StoreOptions auto_save_100ms() {
    StoreOptions options;
    options.auto_save = std::chrono::milliseconds(100);
    return options;
}

}  // namespace lumeran::testing
