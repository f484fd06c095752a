#pragma once
// The native side's use of settings.json.

#include <memory>
#include <string>

#include "core/app.h"
#include "shared_tables.h"
#include "base/result.h"

namespace lumeran {

// The shared store of settings.json, opened with a 100 ms automatic save on
// first use, or the one already open.
Result<std::shared_ptr<SettingsStore>> open_settings_store(const AppHandle& app);

// Puts the accelerator text under `shortcut`; the caller saves right after.
void store_shortcut_text(SettingsStore& store, std::string text);

// The diagnostics line for an unreadable settings file kept aside by a save.
std::string set_aside_message(const SetAside& set_aside);

// From now on every unreadable file a store keeps aside is told in the
// diagnostics log. The observer holds the application weakly.
void log_set_aside_files(const AppHandle& app);

}  // namespace lumeran
