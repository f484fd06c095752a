/*
 * Implements Clock with the standard clocks and nanosleep, as one shared instance.
 */
#include "platform/real_clock.h"

#include <time.h>

#include <cerrno>

namespace lumeran {

namespace {

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (duration.count() <= 0) return;
        // tv_nsec must stay below one second: 1.5 s becomes 1 and 500'000'000.
        timespec left{static_cast<time_t>(duration.count() / 1'000'000'000),
                      static_cast<long>(duration.count() % 1'000'000'000)};
        // An interrupted call writes the unslept time back into left; other errors end the wait.
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {}
    }
};

}  // namespace

Clock& real_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace lumeran
