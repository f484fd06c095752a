/*
 * Plays the application shell, its windows, message channels and page calls in memory. Window
 * requests and events go through run_or_queue: on the thread that made the shell they run at once,
 * on others they wait for drain. Sizes and positions take one step more, since their task only
 * defers the change until run_deferred. Actions enter the log when they take effect rather than
 * when they are asked for, and the fail flags turn requests into errors. Windows, events and
 * deferred work have no lock, so drain and run_deferred belong on the main thread.
 */
#pragma once
// A shell that records what the application asked of it and answers what the
// test set up. The "main thread" is the thread that made the fake; requests
// from other threads are queued until the test drains them, which keeps
// their order visible.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace lumeran::testing {

// Windows refer to the shell and the shell makes windows, so the window methods that need the full
// shell type are defined after it.
class FakeShell;

// Tasks capture the bare window pointer and the window keeps a reference to its shell. Both must
// therefore live until queued and deferred work has run.
class FakeWindow : public ShellWindow {
public:
    FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status set_size(double width, double height) override;
    Status set_position(double x, double y) override;
    Status focus() override;

    // These change when a task runs, so after a request from another thread they stay as they were
    // until drain.
    bool visible = false;
    double width = 0, height = 0, x = 0, y = 0;

private:
    FakeShell& shell_;
    std::string label_;
};

class FakeShell : public Shell {
public:
    FakeShell() : main_thread_(std::this_thread::get_id()) {}

    WindowRef add_window(const std::string& label) {
        auto window = std::make_shared<FakeWindow>(*this, label);
        // Adding a label that exists replaces the window found under it.
        windows_[label] = window;
        return window;
    }
    std::shared_ptr<FakeWindow> window(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    void remove_window(const std::string& label) { windows_.erase(label); }

    WindowRef window_by_label(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return nullptr;
        return it->second;
    }

    Status run_on_main_thread(std::function<void()> task) override {
        // Checked before the thread, so even a request from the main thread fails and its task
        // does not run.
        if (fail_queue) return Error{"event loop has ended"};
        if (on_main_thread()) {
            // Runs with no lock held, so the task may make requests itself. It also goes ahead of
            // anything still waiting in the queue.
            task();
            return {};
        }
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // Success here means queued, not done.
        return {};
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Status emit_event(std::string_view name, std::string payload_json) override {
        // The name is copied into the task because the caller's view may be gone by the time the
        // queue is drained.
        return run_or_queue(
            [this, n = std::string(name), p = std::move(payload_json)] {
                // Looked at again when the task runs. If a test sets the flag after the event was
                // queued, the event is dropped although the caller was told it succeeded.
                if (fail_emit) return;
                record("emit " + n + " " + p);
                events.push_back({n, p});
            },
            fail_emit);
    }

    void hide_application() override {
        // Takes effect at once on the calling thread, without the queue. The windows become
        // invisible but get no "hide" entries of their own.
        record("hide_application");
        for (auto& [label, w] : windows_) w->visible = false;
    }

    Status set_activation_policy(ActivationPolicy policy) override {
        if (fail_policy) return Error{"policy refused"};
        record(policy == ActivationPolicy::accessory ? "policy accessory" : "policy regular");
        return {};
    }
    // Reads the size from the PNG header, as much as the tests look at;
    // the pixels stay clear.
    Result<Image> decode_png(std::span<const unsigned char> png) override {
        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // Twenty-four bytes reach just past the height: 8 of signature, 8 of chunk length and
        // type, then 4 each for width and height.
        if (fail_decode || png.size() < 24 || !std::equal(signature, signature + 8, png.begin()))
            return Error{"the image is not a PNG file"};
        auto be32 = [&](std::size_t at) {
            // The high byte comes first: 0, 0, 2, 128 gives 2 * 256 + 128 = 640.
            return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | int(png[at + 3]);
        };
        Image image{be32(16), be32(20), {}};
        // Four bytes per pixel, so 16 by 16 takes 1024. Converting the width first keeps the
        // product out of int arithmetic.
        image.rgba.assign(std::size_t(image.width) * image.height * 4, 0);
        return image;
    }
    Status build_tray(TraySpec spec) override {
        // A failure leaves an earlier tray in place and logs nothing.
        if (fail_tray) return Error{"tray failed"};
        tray = std::move(spec);
        record("build_tray");
        return {};
    }
    Result<bool> menu_item_checked(std::string_view id) override {
        if (!tray) return Error{"no tray"};
        // Answers from the stored spec, so a test changes the checked value there.
        for (auto& e : tray->menu)
            if (e.id == id) return e.checked;
        return Error{"no such item"};
    }
    Status request_exit(int code) override {
        if (fail_exit) return Error{"event loop has ended"};
        record("exit " + std::to_string(code));
        // Only noted: the call returns and the test goes on.
        exit_code = code;
        return {};
    }

    Result<std::filesystem::path> app_data_dir() override {
        // The path starts empty, so this fails until the test sets a folder.
        if (data_dir.empty()) return Error{"no home folder"};
        return data_dir;
    }
    Result<std::filesystem::path> app_log_dir() override {
        if (log_dir.empty()) return Error{"no home folder"};
        return log_dir;
    }

    // Runs every request queued from other threads, in order.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run outside the lock, so a task may cause more to be queued. The loop then picks
            // that up too, and ends only when it finds the queue empty.
            task();
        }
    }
    // Applies deferred sizes and positions, as the main loop does once the
    // work in progress has returned.
    void run_deferred() {
        // Taken out first, so work that defers more work adds to the next round and not to the
        // list being walked.
        auto pending = std::move(deferred_);
        deferred_.clear();
        for (auto& f : pending) f();
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    void record(std::string entry) {
        std::lock_guard lock(log_mutex_);
        log.push_back(std::move(entry));
    }
    std::vector<std::string> take_log() {
        std::lock_guard lock(log_mutex_);
        // Empties the log, so each call returns only what was recorded since the last one.
        auto out = std::move(log);
        log.clear();
        return out;
    }

    Status run_or_queue(std::function<void()> task, bool fail) {
        // fail is the flag's value at the time of the request. Changing the flag later does not
        // affect a task already queued, and if both apply, "request failed" is reported.
        if (fail || fail_queue) return Error{fail ? "request failed" : "event loop has ended"};
        return run_on_main_thread(std::move(task));
    }
    void defer(std::function<void()> f) { deferred_.push_back(std::move(f)); }

    struct Event {
        std::string name, payload;
    };
    std::vector<Event> events;
    std::vector<std::string> log;
    std::optional<TraySpec> tray;
    std::optional<int> exit_code;
    std::filesystem::path data_dir, log_dir;
    bool fail_queue = false, fail_emit = false, fail_show = false, fail_hide = false, fail_size = false,
         fail_focus = false, fail_tray = false, fail_decode = false, fail_policy = false, fail_exit = false;

private:
    std::thread::id main_thread_;
    std::mutex mutex_, log_mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::function<void()>> deferred_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

inline Status FakeWindow::show() {
    return shell_.run_or_queue(
        [this] {
            shell_.record("show " + label_);
            visible = true;
        },
        shell_.fail_show);
}
inline Status FakeWindow::hide() {
    return shell_.run_or_queue(
        [this] {
            shell_.record("hide " + label_);
            visible = false;
        },
        shell_.fail_hide);
}
inline Status FakeWindow::set_size(double w, double h) {
    return shell_.run_or_queue(
        [this, w, h] {
            // The log entry waits for run_deferred, so a show requested after set_size is logged
            // before the size. The text drops fractions: 380.7 by 500 is logged as 380x500, while
            // width keeps 380.7.
            shell_.defer([this, w, h] {
                shell_.record("size " + label_ + " " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
                width = w;
                height = h;
            });
        },
        shell_.fail_size);
}
inline Status FakeWindow::set_position(double px, double py) {
    // Moves have no fail flag of their own, but fail_queue still makes them fail.
    return shell_.run_or_queue(
        [this, px, py] {
            shell_.defer([this, px, py] {
                shell_.record("move " + label_ + " " + std::to_string(int(px)) + "," + std::to_string(int(py)));
                x = px;
                y = py;
            });
        },
        false);
}
inline Status FakeWindow::focus() {
    return shell_.run_or_queue(
        [this] {
            // Visibility is checked when the task runs, so show and then focus works even if both
            // were queued. Focusing a hidden window does nothing, yet the caller gets success.
            if (!visible) return;
            shell_.record("focus " + label_);
        },
        shell_.fail_focus);
}

// A channel that records its messages; it can be told to fail.
class FakeChannel : public Channel {
public:
    Status send(const nlohmann::json& message) override {
        std::lock_guard lock(mutex_);
        // A failed send records nothing.
        if (fail) return Error{"channel closed"};
        messages.push_back(message);
        return {};
    }
    // Returns a copy, so a test can walk it while another thread goes on sending.
    std::vector<nlohmann::json> snapshot() {
        std::lock_guard lock(mutex_);
        return messages;
    }
    std::mutex mutex_;
    std::vector<nlohmann::json> messages;
    bool fail = false;
};

// A page call whose settlement the test can wait for.
class FakePageCall : public PageCall {
public:
    FakePageCall(std::string command, nlohmann::json args, std::string label = "popup")
        : command_(std::move(command)), args_(std::move(args)), label_(std::move(label)) {}

    const std::string& command() const override { return command_; }
    const nlohmann::json& args() const override { return args_; }
    const std::string& window_label() const override { return label_; }
    Result<std::shared_ptr<Channel>> channel(std::string_view key) override {
        // A test must put the key in both args and channels. Missing from args and present there
        // without a channel give different error texts.
        auto it = args_.find(std::string(key));
        if (it == args_.end()) return Error{invalid_args_text(command_, key, "missing required key")};
        auto found = channels.find(std::string(key));
        if (found == channels.end()) return Error{invalid_args_text(command_, key, "not a channel")};
        return std::static_pointer_cast<Channel>(found->second);
    }
    void resolve(nlohmann::json answer) override { settle(true, std::move(answer)); }
    void reject(nlohmann::json error) override { settle(false, std::move(error)); }

    // Blocks until settled; true when resolved.
    bool wait() {
        std::unique_lock lock(mutex_);
        // The condition also covers a call settled before the wait began. There is no timeout, and
        // nothing here drains the shell's queue, so do that first if the answer depends on it.
        cv_.wait(lock, [&] { return settled_; });
        return resolved_;
    }
    bool settled() {
        std::lock_guard lock(mutex_);
        return settled_;
    }
    nlohmann::json value() {
        // Before settlement this is a JSON null.
        std::lock_guard lock(mutex_);
        return value_;
    }
    int settle_count() {
        std::lock_guard lock(mutex_);
        return settle_count_;
    }

    // Read without the lock, so fill it before handing the call to other threads.
    std::map<std::string, std::shared_ptr<FakeChannel>> channels;

private:
    void settle(bool resolved, nlohmann::json value) {
        std::lock_guard lock(mutex_);
        // Counted before the check, so repeats show. A resolve followed by a reject gives a count
        // of 2, while wait still returns true and value is the resolved answer.
        ++settle_count_;
        if (settled_) return;
        settled_ = true;
        resolved_ = resolved;
        value_ = std::move(value);
        // Notified with the lock held, so a waiter cannot return, and perhaps destroy the call,
        // before cv_ has been used.
        cv_.notify_all();
    }
    std::string command_;
    nlohmann::json args_;
    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool settled_ = false, resolved_ = false;
    int settle_count_ = 0;
    nlohmann::json value_;
};

}  // namespace lumeran::testing
