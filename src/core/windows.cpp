#include "core/windows.h"

#include <condition_variable>
#include <mutex>

#include "base/json_text.h"
#include "core/placement.h"

namespace lumeran {

std::string_view popup_reason_name(PopupReason reason) {
    // clang-format off
    switch (reason) {
        case PopupReason::grabbed: return "grabbed";
        case PopupReason::manual: return "manual";
        case PopupReason::noSelection: return "noSelection";
        case PopupReason::needsPermission: return "needsPermission";
    }
    // clang-format on
    return "grabbed";
}

std::string popup_open_payload(std::string_view text, PopupReason reason) {
    std::string payload = "{\"text\":";
    payload += json_string_literal(text);
    payload += ",\"reason\":";
    payload += json_string_literal(popup_reason_name(reason));
    payload += '}';
    return payload;
}

Status show_popup(const AppHandle& app, std::string text, PopupReason reason) {
    WindowRef popup = app->shell.window_by_label(POPUP_LABEL);
    if (!popup) return {};
    if (WindowRef settings = app->shell.window_by_label(SETTINGS_LABEL))
        if (auto hidden = settings->hide(); !hidden) return hidden;
    if (auto emitted = app->shell.emit_event(POPUP_OPEN_EVENT, popup_open_payload(text, reason)); !emitted)
        return emitted;
    return app->shell.run_on_main_thread([app, popup] { place_and_show_popup(app, popup); });
}

void place_and_show_popup(const AppHandle& app, const WindowRef& popup) {
    if (app->shell.on_main_thread()) {
        auto pointer = app->platform.desktop.pointer_location();
        auto placed = place_popup(pointer.value_or(Point{}), app->platform.desktop.screens());
        if (pointer && placed) {
            // Size and position are applied after this task returns, so the
            // pop-up is shown and focused first and then moves into place.
            if (popup->set_size(POPUP_WIDTH, POPUP_HEIGHT)) (void)popup->set_position(placed->x, placed->y);
        }
    }
    (void)popup->show();   // failures of the placement task are dropped;
    (void)popup->focus();  // the focus is asked for even when the show failed
}

Status hide_popup_window(const AppHandle& app) {
    // First and on every call: a stream still running ends at its next piece.
    if (app->rewrite_state) app->rewrite_state->generation.fetch_add(1);
    WindowRef popup = app->shell.window_by_label(POPUP_LABEL);
    if (!popup) return {};
    return popup->hide();
}

Status show_popup_copied(const AppHandle& app) {
    WindowRef popup = app->shell.window_by_label(POPUP_LABEL);
    if (!popup) return {};
    if (auto emitted = app->shell.emit_event(POPUP_COPIED_EVENT, "null"); !emitted) return emitted;
    return app->shell.run_on_main_thread([app, popup] { place_and_show_popup(app, popup); });
}

void hide_app_on_main_thread(const AppHandle& app) {
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    // On the main thread the task runs inside this call, so the wait below ends at once.
    auto queued = app->shell.run_on_main_thread([app, signal] {
        app->shell.hide_application();
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    if (!queued) return;  // the task was dropped unrun, which closes the channel
    auto deadline = std::chrono::steady_clock::now() + HIDE_APP_WAIT_MS;
    std::unique_lock lock(signal->mutex);
    signal->cv.wait_until(lock, deadline, [&] { return signal->done; });
}

Status show_settings_window(const AppHandle& app) {
    WindowRef settings = app->shell.window_by_label(SETTINGS_LABEL);
    if (!settings) return {};
    // The show comes first: focusing does nothing for a window that is not visible.
    if (auto shown = settings->show(); !shown) return shown;
    return settings->focus();
}

void on_window_event(const AppHandle& app, const WindowRef& window, WindowEvent& event) {
    const std::string& label = window->label();
    if (event.kind == WindowEventKind::close_requested && label == SETTINGS_LABEL) {
        cancel_window_close(event);
        (void)window->hide();  // the window and its page stay alive, hidden
    } else if (event.kind == WindowEventKind::close_requested && label == POPUP_LABEL) {
        // A closed pop-up could never be shown again: the window manager's
        // close key only hides it, as Escape does.
        cancel_window_close(event);
        (void)hide_popup_window(app);
    } else if (event.kind == WindowEventKind::focus_lost && label == POPUP_LABEL) {
        (void)hide_popup_window(app);
    }
}

}  // namespace lumeran
