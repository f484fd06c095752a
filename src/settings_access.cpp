/*
 * Opens the settings store in the application's data folder with an auto-save delay of 100
 * milliseconds, and puts the shortcut text into it as a JSON string.
 */
#include "settings_access.h"

namespace lumeran {

Result<std::shared_ptr<SettingsStore>> open_settings_store(const AppHandle& app) {
    auto folder = app->shell.app_data_dir();
    if (!folder) return folder.error();
    StoreOptions options;
    options.auto_save = std::chrono::milliseconds(100);
    return app->stores.open(folder.value() / SETTINGS_FILE_NAME, options);
}

void store_shortcut_text(SettingsStore& store, std::string text) {
    store.set("shortcut", nlohmann::json(std::move(text)));
}

}  // namespace lumeran
