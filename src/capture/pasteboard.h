#pragma once
// The pasteboard, key and front-application operations that the capture,
// the paste-back and the page commands are built from, over the platform's
// primitives. Each is a plain synchronous call that keeps no state and runs
// on whatever thread calls it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lumeran {

// The most data bytes a snapshot holds, summed over all its entries.
inline constexpr std::size_t SNAPSHOT_LIMIT_BYTES = 31'457'280;

// Shift, Control, Option and Command of the Quartz flags; Caps Lock and the
// other bits are not part of it.
inline constexpr std::uint64_t MODIFIER_FLAGS_MASK = FLAG_SHIFT | FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND;
static_assert(MODIFIER_FLAGS_MASK == 0x1E0000);

// The pause after each synthetic key event.
inline constexpr std::chrono::milliseconds KEY_EVENT_GAP_MS{15};

inline constexpr const char* UNKNOWN_BUNDLE_ID = "unknown";

bool is_accessibility_trusted(Platform& platform, bool prompt);

// The front application's identifier fit for a log line (log_text), or
// "unknown" when there is none.
std::string frontmost_bundle_id(Platform& platform);

// The representations of the snapshot types, items in pasteboard order, at
// most SNAPSHOT_LIMIT_BYTES of data. The item whose entry would cross the
// limit is left out, and so is every item after it.
PasteboardSnapshot snapshot_pasteboard(Platform& platform);

// Clears the pasteboard, always, then puts every saved item back in one write.
void restore_pasteboard(Platform& platform, const PasteboardSnapshot& snapshot);

// Replaces the pasteboard with the plain text (and the transient mark when
// asked) and returns the change count read after the write, so a later equal
// reading means nobody has replaced it since.
std::int64_t write_pasteboard_text(Platform& platform, std::string_view text, bool transient);

// The copy/paste modifier plus the key to the front application: key down,
// a pause, key up, a pause.
void post_command_key(Platform& platform, std::uint16_t key_code);

}  // namespace lumeran
