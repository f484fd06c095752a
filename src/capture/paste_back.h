#pragma once
// Putting an accepted rewrite over the selection in the application that
// comes back to the front, and the user's pasteboard back afterwards.

#include <chrono>
#include <string>

#include "core/app.h"
#include "base/result.h"

namespace lumeran {

inline constexpr std::chrono::milliseconds CONFIRM_KEYS_WAIT_LIMIT_MS{1000};
inline constexpr std::chrono::milliseconds PASTE_DELAY_MS{120};
inline constexpr std::chrono::milliseconds RESTORE_DELAY_MS{700};
// The longest the user's pasteboard stays away after the paste key while the
// application it went to has not asked for the pasted text.
inline constexpr std::chrono::milliseconds PASTE_TAKEN_LIMIT_MS{5000};
// How long after the pause the window that the text came from may take to be
// in front again before the paste is given up.
inline constexpr std::chrono::milliseconds SOURCE_WINDOW_WAIT_LIMIT_MS{500};
// The longest the paste waits for a Return or keypad Enter still held after
// the key wait; a key stuck down does not keep the paste away for ever.
inline constexpr std::chrono::milliseconds HELD_KEY_WAIT_LIMIT_MS{10000};

// Starts the detached replace thread (2 MiB stack) for one paste-back and
// returns at once; fails only when the thread cannot be created. While an
// earlier paste-back still runs it starts nothing and succeeds all the same.
Status start_replace_thread(AppHandle app, std::string text);

// The replace thread's body: runs the paste-back, lets the next one start, and ends.
void replace_thread_main(AppHandle app, std::string text);

// Waits for the accepting keys to be let go, saves the pasteboard, writes the
// text to it marked transient, hides the pop-up and the application, pastes,
// waits until the application has taken the paste (a bounded wait), and puts
// the saved pasteboard back unless somebody else wrote to it meanwhile.
// When the window that the text was captured from is not in front after the
// hides (closed, or another window came up), no key is sent: the text stays on
// the pasteboard for the user to paste, and the pop-up says so.
// A Return still held after the wait is kept from every window, and the
// paste waits for its release (at most HELD_KEY_WAIT_LIMIT_MS).
void replace_selection_worker(const AppHandle& app, const std::string& text);

}  // namespace lumeran
