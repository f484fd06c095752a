#pragma once
// The global shortcut: its text form, the saved shortcut and its default,
// changing and pausing it, and the handler that starts one capture per press.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "shared_tables.h"
#include "base/result.h"
#include "shell/shortcut_service.h"

namespace lumeran {

// Shift+Command+Space.
inline const Shortcut DEFAULT_SHORTCUT{.shift = true, .super = true, .key = "Space"};

enum class Modifier { shift, control, alt, super };

// A shortcut that apply_shortcut accepts holds at least one of these; Shift
// alone does not count.
inline constexpr std::array<Modifier, 3> REQUIRED_MODIFIERS{Modifier::super, Modifier::control, Modifier::alt};

inline constexpr std::string_view SHORTCUT_INVALID_MESSAGE = "이 조합은 쓸 수 없어요.";
// The keys are named as the settings page names them on the platform: a
// Linux keyboard has no ⌘ or ⌥ key, its labels are Win, Ctrl and Alt.
#if defined(__APPLE__)
inline constexpr std::string_view SHORTCUT_MODIFIER_MESSAGE = "⌘, Ctrl, ⌥(Alt) 중 하나를 함께 눌러 주세요.";
#else
inline constexpr std::string_view SHORTCUT_MODIFIER_MESSAGE = "Win, Ctrl, Alt 중 하나를 함께 눌러 주세요.";
#endif
inline constexpr std::string_view SHORTCUT_TAKEN_MESSAGE =
    "다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요.";

bool has_modifier(const Shortcut& shortcut, Modifier modifier);

// The accelerator text: modifier words, then the key, joined by "+"; none
// when the text is not a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The normalised text: "shift", "control", "alt", "super" in this order, each
// followed by "+", then the key's code value.
std::string format_shortcut(const Shortcut& shortcut);

// Every code value a shortcut can hold, in the spelling format_shortcut writes.
std::span<const std::string_view> shortcut_key_names();

// The saved shortcut, or DEFAULT_SHORTCUT when nothing usable is saved.
// Never writes anything back.
Shortcut load_shortcut(const AppHandle& app);

// Checks, registers and then saves the shortcut of the text; the normalised
// text, or the reason as text. A shortcut that cannot be registered is never
// saved, and the saved one is registered again.
Result<std::string> apply_shortcut(const AppHandle& app, std::string_view text);

// Unregisters the shortcut, and when resuming registers the saved one.
Status set_shortcut_paused(const AppHandle& app, bool paused);

// The service's handler, on the main thread: each press starts one capture
// thread; releases start nothing.
void on_shortcut(const AppHandle& app, const Shortcut& shortcut, ShortcutState state);

// The body of a capture thread.
void shortcut_thread_main(AppHandle app);

}  // namespace lumeran
