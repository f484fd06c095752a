/*
 * Replaces real timers in tests: time stands still until advance() moves it, and due tasks run on
 * the thread that calls advance(). make() hands the timer to the caller and keeps a bare pointer
 * in a shared list, from which the timer's destructor removes it, so the factory must outlive its
 * timers. The mutex guards that list and the timers' pending state.
 */
#pragma once
// Timers driven by the test: advance() fires every task whose delay has passed.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <algorithm>
#include <vector>

#include "shell/delayed_task.h"

namespace lumeran::testing {

class FakeTimers : public TimerFactory {
public:
    struct Timer : DelayedTask {
        FakeTimers* owner;
        std::function<void()> task;
        bool pending = false;
        std::chrono::nanoseconds due{};
        void schedule(std::chrono::nanoseconds delay) override {
            std::lock_guard lock(owner->mutex_);
            pending = true;
            // Scheduling a timer that is already pending replaces its due time, so the earlier one
            // never fires.
            due = owner->now_ + delay;
        }
        void cancel() override {
            std::lock_guard lock(owner->mutex_);
            pending = false;
        }
        ~Timer() override {
            std::lock_guard lock(owner->mutex_);
            std::erase(owner->timers_, this);
        }
    };

    std::unique_ptr<DelayedTask> make(std::function<void()> task) override {
        auto timer = std::make_unique<Timer>();
        timer->owner = this;
        timer->task = std::move(task);
        std::lock_guard lock(mutex_);
        timers_.push_back(timer.get());
        return timer;
    }

    // Moves time on, firing due tasks in order of their due time.
    void advance(std::chrono::nanoseconds duration) {
        auto end = now_ + duration;
        for (;;) {
            Timer* next = nullptr;
            {
                std::lock_guard lock(mutex_);
                // The strict comparison lets the timer made first win when two are due at the same
                // moment.
                for (Timer* t : timers_)
                    if (t->pending && t->due <= end && (!next || t->due < next->due)) next = t;
                if (!next) break;
                now_ = next->due;
                // Cleared before the task runs, so the task can arm its own timer again: one that
                // re-arms for 10 ms fires at 10, 20 and 30 in advance(35ms).
                next->pending = false;
            }
            // Runs with the mutex released, since the task may call schedule() or cancel(), which
            // lock it again.
            next->task();
        }
        std::lock_guard lock(mutex_);
        now_ = end;
    }

    bool any_pending() {
        std::lock_guard lock(mutex_);
        for (Timer* t : timers_)
            if (t->pending) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::chrono::nanoseconds now_{};
    std::vector<Timer*> timers_;
};

}  // namespace lumeran::testing
