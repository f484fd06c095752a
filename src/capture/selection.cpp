#include "capture/selection.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/diagnostics.h"
#include "capture/clipboard_work.h"
#include "capture/pasteboard.h"
#include "capture/poll_wait.h"
#include "base/unicode_text.h"
#include "core/windows.h"

namespace lumeran {

namespace {

std::chrono::milliseconds ax_timeout() {
    return std::chrono::milliseconds(std::lround(AX_MESSAGING_TIMEOUT_S * 1000.0));
}

const char* flag_text(bool value) { return value ? "true" : "false"; }

bool own_application_in_front(Platform& platform) {
    auto pid = platform.workspace.frontmost_pid();
    return pid && *pid == platform.workspace.own_pid();
}

// A blank text counts as none; a kept text is exactly as captured.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
    if (text && is_blank(*text)) return std::nullopt;
    return text;
}

// Before the pop-up opens, so that an accept of its text always finds the
// window that text came from; a pop-up without a captured text has none.
void note_capture_source(const AppHandle& app, std::optional<std::uint64_t> window) {
    std::lock_guard lock(app->capture_source->mutex);
    app->capture_source->window = window;
}

}  // namespace

void grab_selection(const AppHandle& app) {
    Platform& platform = app->platform;
    // First of all, so that a press while the pop-up or the settings window
    // is in front does nothing at all.
    if (own_application_in_front(platform)) return;

    if (!is_accessibility_trusted(platform, false)) {
        append_diagnostics_line(app, NO_PERMISSION_LINE);
        (void)show_popup(app, "", PopupReason::needsPermission);  // a pop-up that fails to open is not retried
        return;
    }

    const std::string bundle_id = frontmost_bundle_id(platform);
    const auto source_window = platform.workspace.front_window();
    const auto t0 = platform.clock.now();

    // Keys the user still holds would otherwise join the simulated copy.
    const bool modifiers_released = poll_until(platform.clock, MODIFIER_WAIT_LIMIT_MS, [&] {
        return (platform.keyboard.modifier_flags() & MODIFIER_FLAGS_MASK) == 0;
    });

    auto read = platform.accessibility.focused_selected_text(ax_timeout());
    if (auto failure = platform.accessibility.unreported_failure()) append_diagnostics_line(app, "grab: " + *failure);
    if (auto text = unless_blank(std::move(read))) {
        append_diagnostics_line(app, "grab: " + bundle_id +
                                         " via=ax ok chars=" + std::to_string(count_scalar_values(*text)) +
                                         " ms=" + std::to_string(elapsed_ms(platform.clock, t0)));
        note_capture_source(app, source_window);
        (void)show_popup(app, std::move(*text), PopupReason::grabbed);
        return;
    }

    auto snapshot = std::make_shared<const PasteboardSnapshot>(snapshot_pasteboard(platform));
    // The application is ending: no copy may replace what the user has.
    const std::uint64_t work = begin_clipboard_work(app, snapshot);
    if (work == 0) return;
    const std::int64_t c0 = platform.pasteboard.change_count();
    post_command_key(platform, KEY_C);
    const bool clipboard_changed =
        poll_until(platform.clock, COPY_WAIT_LIMIT_MS, [&] { return platform.pasteboard.change_count() != c0; });
    std::optional<std::string> text;
    if (clipboard_changed) {
        // No more than a snapshot may hold, within one conversion time-out:
        // a larger text, or one that its owner does not hand over in time,
        // counts as none.
        text = platform.pasteboard.read_text(SNAPSHOT_LIMIT_BYTES);
        // Put back at once, before anything else, so the user's pasteboard is
        // replaced for as short a time as possible.
        restore_pasteboard(platform, *snapshot);
    }
    end_clipboard_work(app, work);
    // Without a change nothing of ours is on the pasteboard, so it is left alone.
    text = unless_blank(std::move(text));

    append_diagnostics_line(app, "grab: " + bundle_id +
                                     " via=copy modifiers_released=" + flag_text(modifiers_released) +
                                     " clipboard_changed=" + flag_text(clipboard_changed) +
                                     " chars=" + std::to_string(text ? count_scalar_values(*text) : 0) +
                                     " ms=" + std::to_string(elapsed_ms(platform.clock, t0)));
    snapshot.reset();
    note_capture_source(app, text ? source_window : std::nullopt);
    if (text)
        (void)show_popup(app, std::move(*text), PopupReason::grabbed);
    else
        (void)show_popup(app, "", PopupReason::noSelection);
}

}  // namespace lumeran
