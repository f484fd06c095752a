#pragma once
// Showing, placing and hiding the two windows, and the window-event hook.

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"
#include "shared_tables.h"
#include "base/result.h"

namespace lumeran {

inline constexpr const char* POPUP_LABEL = "popup";
inline constexpr const char* SETTINGS_LABEL = "settings";
inline constexpr const char* POPUP_OPEN_EVENT = "popup:open";
inline constexpr const char* POPUP_COPIED_EVENT = "popup:copied";

inline constexpr int POPUP_OFFSET = 12;
inline constexpr std::chrono::milliseconds HIDE_APP_WAIT_MS{500};

enum class PopupReason { grabbed, manual, noSelection, needsPermission };

std::string_view popup_reason_name(PopupReason reason);

// The compact JSON text of the popup:open payload: {"text":…,"reason":…}.
std::string popup_open_payload(std::string_view text, PopupReason reason);

Status show_popup(const AppHandle& app, std::string text, PopupReason reason);
void place_and_show_popup(const AppHandle& app, const WindowRef& popup);
Status hide_popup_window(const AppHandle& app);
// Shows the pop-up again, as it was, telling its page that the rewrite was
// put on the pasteboard instead of pasted.
Status show_popup_copied(const AppHandle& app);
void hide_app_on_main_thread(const AppHandle& app);
Status show_settings_window(const AppHandle& app);
void on_window_event(const AppHandle& app, const WindowRef& window, WindowEvent& event);

}  // namespace lumeran
