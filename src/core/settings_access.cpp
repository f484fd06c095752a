/*
 * Opens the settings store in the application's data folder, puts the shortcut text into it, and
 * writes a diagnostics line for each file the stores report as set aside.
 */
#include "core/settings_access.h"

#include "core/diagnostics.h"

namespace lumeran {

Result<std::shared_ptr<SettingsStore>> open_settings_store(const AppHandle& app) {
    auto folder = app->shell.app_data_dir();
    if (!folder) return folder.error();
    StoreOptions options;
    options.auto_save = NATIVE_AUTO_SAVE;
    return app->stores.open(folder.value() / SETTINGS_FILE_NAME, options);
}

void store_shortcut_text(SettingsStore& store, std::string text) {
    store.set(SHORTCUT_KEY, nlohmann::json(std::move(text)));
}

std::string set_aside_message(const SetAside& set_aside) {
    // The names come from the user's folders and links.
    const std::string file = log_text(set_aside.file.string());
    if (set_aside.kept_as.empty()) return "settings: could not read " + file + ", not a regular file: left it as it is";
    return "settings: could not read " + file + ", kept it as " + log_text(set_aside.kept_as.string());
}

void log_set_aside_files(const AppHandle& app) {
    // The weak handle keeps the observer from prolonging App's life; reports arriving after App is
    // gone are dropped.
    app->stores.set_set_aside_observer([weak = std::weak_ptr<App>(app)](const SetAside& set_aside) {
        if (auto held = weak.lock()) append_diagnostics_line(held, set_aside_message(set_aside));
    });
}

}  // namespace lumeran
