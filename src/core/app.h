#pragma once
// The application handle: what every part of the system reaches the shell,
// the operating system and the shared state through. Shared by reference
// count into every thread and task that needs it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "core/clipboard_work.h"
#include "core/rewrite_state.h"
#include "shell/settings_store.h"
#include "shell/shell.h"
#include "shell/shortcut_service.h"

namespace lumeran {

// The window that the pop-up's captured text came from: a paste-back goes
// there or nowhere. Set by every capture that opens the pop-up.
struct CaptureSource {
    std::mutex mutex;
    std::optional<std::uint64_t> window;
};

struct App {
    Shell& shell;
    ShortcutService& shortcuts;
    Platform platform;
    StoreRegistry& stores;
    // Registered at start-up; none only in tests that leave it out.
    std::shared_ptr<RewriteState> rewrite_state;
    // Set while a paste-back runs. Held by pointer, as an atomic would keep
    // App from being moved into its shared handle.
    std::shared_ptr<std::atomic<bool>> paste_back_running = std::make_shared<std::atomic<bool>>(false);
    // The captures and paste-backs that hold the user's pasteboard aside.
    std::shared_ptr<ClipboardWork> clipboard_work = std::make_shared<ClipboardWork>();
    std::shared_ptr<CaptureSource> capture_source = std::make_shared<CaptureSource>();
    // The service refused the saved shortcut at start and no registration has
    // succeeded since, so the settings page tells the user to pick another.
    // Read and written on the main thread only.
    bool saved_shortcut_refused = false;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace lumeran
