#pragma once
// The bounded waits of the capture and the paste-back: poll a condition on
// the monotonic clock every 10 ms until it holds or the limit is reached.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace lumeran {

inline constexpr std::chrono::milliseconds POLL_INTERVAL_MS{10};

// Whether the condition held. The poll at or after the limit still reads the
// condition once, and that reading is the answer.
bool poll_until(Clock& clock, std::chrono::milliseconds limit, const std::function<bool()>& condition);

// Whole milliseconds from `start` to now; 0 if the clock reads earlier.
std::uint64_t elapsed_ms(Clock& clock, std::chrono::steady_clock::time_point start);

}  // namespace lumeran
