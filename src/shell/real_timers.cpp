/*
 * Runs delayed tasks, each timer on a worker thread of its own. Scheduling and cancelling only
 * change a flag and a deadline under the mutex; the worker reads them again after each wake and
 * decides whether to run the task.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/delayed_task.h"

namespace lumeran {

namespace {

// One worker thread per timer, asleep until a wait is scheduled.
class ThreadTimer : public DelayedTask {
public:
    explicit ThreadTimer(std::function<void()> task) : task_(std::move(task)), worker_([this] { run(); }) {}
    ~ThreadTimer() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        // Waits for a task already running; a pending one is dropped, as run() tests stopping_
        // first.
        worker_.join();
    }
    void schedule(std::chrono::nanoseconds delay) override {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
            // Replaces any earlier deadline: with a 500 ms delay, calls at 0 and 300 ms give one
            // run at about 800 ms.
            due_ = std::chrono::steady_clock::now() + delay;
        }
        cv_.notify_all();
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            if (std::chrono::steady_clock::now() < due_) {
                cv_.wait_until(lock, due_);
                continue;  // re-check: the wait may have been restarted or cancelled
            }
            // Cleared before the task, so a schedule() made during it leads to another run.
            pending_ = false;
            // The task may itself call schedule() or cancel(), which take this mutex.
            lock.unlock();
            task_();
            lock.lock();
        }
    }

    std::function<void()> task_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point due_{};
    // Declared last, since the thread uses the members above as soon as it starts.
    std::thread worker_;
};

class ThreadTimers : public TimerFactory {
public:
    std::unique_ptr<DelayedTask> make(std::function<void()> task) override {
        return std::make_unique<ThreadTimer>(std::move(task));
    }
};

}  // namespace

TimerFactory& real_timers() {
    static ThreadTimers timers;
    return timers;
}

}  // namespace lumeran
