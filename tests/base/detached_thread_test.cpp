/*
 * Checks that a detached thread runs its body once, and that a refused start gives a reason and
 * destroys the body unrun. A detached thread cannot be joined, so a weak pointer to a token that
 * the body owns shows from outside when the body is gone.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/detached_thread.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;

TEST(StartDetachedThread, RunsTheBodyOnceOrFailsWithTheReasonAndDropsItUnrun) {
    struct Case {
        const char* name;
        std::size_t stack_bytes;
        bool starts;
    };
    const Case cases[] = {
        {"the workers' stack", WORKER_THREAD_STACK_BYTES, true},
        {"a stack the system refuses", 1, false},
    };
    for (const auto& c : cases) {
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;
        std::atomic<int> runs{0};
        // The move leaves the body as the token's only owner, so the weak pointer expires when the
        // body is destroyed and not before.
        Status started = start_detached_thread(c.stack_bytes, [token = std::move(token), &runs] { ++runs; });
        EXPECT_EQ(started.ok(), c.starts) << c.name;
        if (!c.starts) {
            EXPECT_FALSE(started.error().text.empty()) << c.name;
            EXPECT_EQ(runs, 0) << c.name;
        }
        // Whatever the body held is released: at the end of its thread, or at once when it never ran.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(watch.expired()) << c.name;
        EXPECT_EQ(runs, c.starts ? 1 : 0) << c.name;
    }
}

}  // namespace
}  // namespace lumeran
