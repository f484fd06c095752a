#include "capture/poll_wait.h"

namespace lumeran {

namespace {

std::chrono::steady_clock::duration elapsed_since(Clock& clock, std::chrono::steady_clock::time_point start) {
    auto elapsed = clock.now() - start;
    return elapsed.count() < 0 ? std::chrono::steady_clock::duration::zero() : elapsed;
}

}  // namespace

bool poll_until(Clock& clock, std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto start = clock.now();
    for (;;) {
        // The time is taken before the reading, so the reading of the poll
        // that reaches the limit still counts.
        const bool at_limit = elapsed_since(clock, start) >= limit;
        if (condition()) return true;
        if (at_limit) return false;
        clock.sleep_for(POLL_INTERVAL_MS);
    }
}

std::uint64_t elapsed_ms(Clock& clock, std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_since(clock, start)).count());
}

}  // namespace lumeran
