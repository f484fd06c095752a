#pragma once
// A clock that only moves when somebody sleeps on it or a test advances it,
// so waits of hundreds of milliseconds run in microseconds and boundaries are exact.

#include <chrono>
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace lumeran::testing {

class FakeClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    std::chrono::system_clock::time_point wall_now() override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        advance(duration);
        if (on_sleep) on_sleep(duration);
    }

    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard lock(mutex_);
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
    void set_wall(std::chrono::system_clock::time_point wall) {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }
    // Milliseconds since the clock was made.
    long long elapsed_ms() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(mono_ - std::chrono::steady_clock::time_point{})
            .count();
    }

    // Called after every sleep, e.g. to change what the keyboard fake reports.
    std::function<void(std::chrono::nanoseconds)> on_sleep;

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point mono_{};
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
};

}  // namespace lumeran::testing
