#pragma once
// A restartable one-shot timer: the task runs once the delay has passed since
// the latest schedule() without a cancel() in between.

#include <chrono>
#include <functional>
#include <memory>

namespace lumeran {

class DelayedTask {
public:
    virtual ~DelayedTask() = default;
    // Starts the wait, or restarts it when one is pending.
    virtual void schedule(std::chrono::nanoseconds delay) = 0;
    virtual void cancel() = 0;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The task runs on a thread of the timer's own, never inside schedule().
    virtual std::unique_ptr<DelayedTask> make(std::function<void()> task) = 0;
};

// Timers on the monotonic clock, each waiting on a worker thread of its own.
TimerFactory& real_timers();

}  // namespace lumeran
