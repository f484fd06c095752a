#pragma once
// Captures and paste-backs note the pasteboard they saved while they run,
// so that the application's orderly end leaves the user's own contents on
// the pasteboard, never a copied selection or a transient text.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/app.h"

namespace lumeran {

// The longest the end of the application waits for the work under way to
// put the user's pasteboard back itself: longer than the copy wait and one
// conversion time-out, and than a paste-back's hides, pause and restore delay.
inline constexpr std::chrono::milliseconds CLIPBOARD_WORK_FINISH_LIMIT_MS{2500};

// Notes work that holds the saved pasteboard; 0 when the application is
// ending, and then the work must leave the pasteboard alone.
std::uint64_t begin_clipboard_work(const AppHandle& app, std::shared_ptr<const PasteboardSnapshot> saved);
void end_clipboard_work(const AppHandle& app, std::uint64_t id);
// Whether the application is ending, so that waits cut themselves short.
bool clipboard_work_ending(const AppHandle& app);

// At the end of the application, before what it owns is handed to a
// clipboard manager: no new work starts, the work under way gets up to the
// limit to finish, and what it has not finished by then is rolled back by
// putting the oldest saved pasteboard back.
void finish_clipboard_work(const AppHandle& app, std::chrono::milliseconds limit = CLIPBOARD_WORK_FINISH_LIMIT_MS);

}  // namespace lumeran
