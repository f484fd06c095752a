#pragma once
// Reading the text selected in the front application and opening the pop-up
// with it: the body of every shortcut thread.

#include <chrono>

#include "core/app.h"

namespace lumeran {

inline constexpr std::chrono::milliseconds MODIFIER_WAIT_LIMIT_MS{600};
// Bounds each accessibility request of the capture.
inline constexpr float AX_MESSAGING_TIMEOUT_S = 0.3f;
inline constexpr std::chrono::milliseconds COPY_WAIT_LIMIT_MS{800};

inline constexpr const char* NO_PERMISSION_LINE = "grab: no accessibility permission";

// Own application in front: nothing. Not trusted: the pop-up asks for the
// permission. Otherwise waits for the modifiers to be let go, asks the focused
// element for its selection and, failing that, copies it through the
// pasteboard, which it then puts back; writes one diagnostics line and opens
// the pop-up with the text exactly as captured.
void grab_selection(const AppHandle& app);

}  // namespace lumeran
