/*
 * Stands in for the pasteboard, keyboard, workspace, accessibility, desktop and shortcut
 * interfaces so that code can be tested without a real desktop. A test sets public fields to
 * choose the answers, runs the code, then reads the records the calls left behind. Optional hooks
 * let it act in the middle of a call; they run with the fake's mutex released, so a hook may call
 * back into the same fake. The mutexes are public for tests that inspect fields while other
 * threads run, but they are not recursive, so a locking method must not be called while one is
 * held. The desktop and shortcut fakes have no lock at all.
 */
#pragma once
// Small, honest fakes of the operating-system primitives: they record what
// was asked and answer what the test set up.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/shortcut_service.h"

namespace lumeran::testing {

// Every clear, write and outside copy adds one to count, but external_copy leaves no entry in ops.
// That lets a test tell the writes of the code under test from those of another application.
class FakePasteboard : public Pasteboard {
public:
    // Returned by reference without the lock, which holds because no method changes the list.
    const std::vector<std::string>& snapshot_types() const override { return types_; }
    std::vector<std::vector<std::string>> item_types() override {
        std::lock_guard lock(mutex);
        std::vector<std::vector<std::string>> out;
        // Order is kept, so a position in the outer list is the index data_for_type expects.
        for (auto& item : items) {
            std::vector<std::string> names;
            for (auto& e : item.entries) names.push_back(e.type_name);
            out.push_back(names);
        }
        return out;
    }
    PasteboardData data_for_type(std::size_t item, const std::string& type, std::size_t limit) override {
        std::lock_guard lock(mutex);
        // The items may have been replaced since item_types was asked. An index past the end gets
        // the same default answer as an unknown type.
        if (item >= items.size()) return {};
        for (auto& e : items[item].entries)
            if (e.type_name == type) {
                // The limit is inclusive: with a limit of 10, ten bytes are returned, while eleven
                // give over_limit with no bytes but the true size.
                if (e.data.size() > limit) return {PasteboardData::Kind::over_limit, {}, e.data.size()};
                return {PasteboardData::Kind::bytes, e.data, e.data.size()};
            }
        return {};
    }
    void clear() override {
        std::lock_guard lock(mutex);
        items.clear();
        // Clearing counts as a change of its own, so clear followed by write_items raises the
        // count by two.
        ++count;
        ops.push_back("clear");
    }
    void write_items(const std::vector<SnapshotItem>& new_items) override {
        std::lock_guard lock(mutex);
        items = new_items;
        ++count;
        ops.push_back("write_items");
    }
    void write_text(std::string_view text, bool transient) override {
        std::lock_guard lock(mutex);
        SnapshotItem item;
        item.entries.push_back({"text/plain", std::string(text)});
        // The marker entry has no data; its presence is what counts. read_text still finds the
        // text in the entry before it.
        if (transient) item.entries.push_back({"org.nspasteboard.TransientType", ""});
        items = {item};
        ++count;
        ops.push_back(transient ? "write_text transient" : "write_text");
    }
    std::int64_t change_count() override {
        // The value is taken before the hook runs. If the count is 3 and the hook makes an outside
        // copy, this call still returns 3 and the next one returns 4.
        const std::int64_t value = count.load();
        if (on_change_count) on_change_count(value);
        return value;
    }
    std::optional<std::string> read_text(std::size_t limit) override {
        std::lock_guard lock(mutex);
        // Recorded before the search, so reads that find nothing or too much are listed too.
        read_limits.push_back(limit);
        for (auto& item : items)
            for (auto& e : item.entries)
                if (e.type_name == "text/plain") {
                    // The first plain text entry decides. If it is too long, later ones are not
                    // tried, and the caller gets the same empty answer as for no text.
                    if (e.data.size() > limit) return std::nullopt;
                    return e.data;
                }
        return std::nullopt;
    }
    bool paste_taken() override {
        // Counted before taken_when is asked, so the hook sees a number that includes the current
        // call.
        ++paste_taken_asked;
        return !taken_when || taken_when();
    }
    // Another application copying.
    void external_copy(std::vector<SnapshotItem> new_items) {
        std::lock_guard lock(mutex);
        items = std::move(new_items);
        ++count;
    }

    std::vector<SnapshotItem> contents() {
        std::lock_guard lock(mutex);
        return items;
    }

    std::mutex mutex;
    std::vector<SnapshotItem> items;
    std::atomic<std::int64_t> count{0};
    std::vector<std::string> ops;
    // The limit of every text read.
    std::vector<std::size_t> read_limits;
    // Whether the pasted-into application has asked for the paste yet;
    // empty: at once.
    std::function<bool()> taken_when;
    std::atomic<int> paste_taken_asked{0};
    // Called after every reading of the change count with the value read,
    // e.g. to let another application copy right after a reading.
    std::function<void(std::int64_t)> on_change_count;

private:
    std::vector<std::string> types_{"text/plain", "text/rtf", "text/html", "image/png", "image/tiff", "text/uri-list"};
};

// Posted events and held keys are kept apart: posting a key down does not make key_down true. Only
// press and release change that, and the modifier flags are set separately.
class FakeKeyboard : public Keyboard {
public:
    std::uint64_t modifier_flags() override { return flags.load(); }
    bool key_down(std::uint16_t key_code) override {
        std::lock_guard lock(mutex);
        return down.count(key_code) > 0;
    }
    void post_command_key_event(std::uint16_t key_code, bool is_down) override {
        {
            std::lock_guard lock(mutex);
            posted.push_back({key_code, is_down});
        }
        // Runs after the event is recorded and the lock released, so the hook may call press or
        // release.
        if (on_post) on_post(key_code, is_down);
    }
    bool hold_keyboard() override {
        // Called before the state changes: during a hold the hook sees holding as it was before,
        // and during a release it is not yet reset.
        if (on_hold) on_hold(true);
        if (!keyboard_free) return false;
        holding = true;
        return true;
    }
    void release_keyboard() override {
        if (on_hold) on_hold(false);
        holding = false;
    }
    void press(std::uint16_t key_code) {
        std::lock_guard lock(mutex);
        down.insert(key_code);
    }
    void release(std::uint16_t key_code) {
        std::lock_guard lock(mutex);
        down.erase(key_code);
    }
    struct Posted {
        std::uint16_t key;
        bool down;
        bool operator==(const Posted&) const = default;
    };
    std::atomic<std::uint64_t> flags{0};
    std::mutex mutex;
    std::set<std::uint16_t> down;
    std::vector<Posted> posted;
    // Called after every posted event, e.g. to play the front application's copy.
    std::function<void(std::uint16_t key, bool down)> on_post;
    // Whether hold_keyboard can take the keyboard, and whether it is held now.
    bool keyboard_free = true;
    std::atomic<bool> holding{false};
    // Called at every hold (true) and release (false), taken or not.
    std::function<void(bool hold)> on_hold;
};

// Empty optionals play a desktop with nothing in front. self_pid is read without the lock, so set
// it before other threads use the fake.
class FakeWorkspace : public Workspace {
public:
    std::optional<int> frontmost_pid() override {
        std::lock_guard lock(mutex);
        return front_pid;
    }
    std::optional<std::string> frontmost_bundle_id() override {
        std::lock_guard lock(mutex);
        return front_bundle;
    }
    int own_pid() override { return self_pid; }
    std::optional<std::uint64_t> front_window() override {
        std::lock_guard lock(mutex);
        return front_window_id;
    }
    bool window_shown(std::uint64_t window) override {
        std::lock_guard lock(mutex);
        return std::find(shown_windows.begin(), shown_windows.end(), window) != shown_windows.end();
    }
    std::mutex mutex;
    // The front window is also listed in shown_windows. The two are independent, so a test that
    // changes one must change the other to keep them in step.
    std::optional<std::uint64_t> front_window_id = 0x400001;
    std::vector<std::uint64_t> shown_windows{0x400001};
    std::optional<int> front_pid = 4242;
    std::optional<std::string> front_bundle = "org.example.Editor";
    int self_pid = 1000;
};

class FakeAccessibility : public Accessibility {
public:
    bool is_trusted(bool prompt) override {
        {
            std::lock_guard lock(mutex);
            prompts.push_back(prompt);
        }
        // trusted is read after this hook, so the hook can still change the answer of the very
        // call it interrupts.
        if (on_trust_check) on_trust_check();
        return trusted;
    }
    std::optional<std::string> focused_selected_text(std::chrono::milliseconds timeout) override {
        std::lock_guard lock(mutex);
        // The timeout is only noted; the answer comes at once.
        last_timeout = timeout;
        ++reads;
        return selected;
    }
    bool trusted = true;
    std::optional<std::string> selected;
    std::mutex mutex;
    std::vector<bool> prompts;
    std::chrono::milliseconds last_timeout{0};
    int reads = 0;
    // Called on every trust check, on the calling thread, e.g. to hold a capture.
    std::function<void()> on_trust_check;
};

class FakeDesktop : public Desktop {
public:
    std::optional<Point> pointer_location() override { return pointer; }
    std::vector<Screen> screens() override { return screen_list; }
    std::optional<Point> pointer = Point{100, 100};
    // The two rectangles differ only in their last number, 900 against 875, so a result shows
    // which one was used.
    std::vector<Screen> screen_list{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}};
};

// ops lists attempts, refused ones included, while registered holds only what was accepted.
class FakeShortcutService : public ShortcutService {
public:
    Status register_shortcut(const Shortcut& shortcut) override {
        ops.push_back("register");
        // Refusal goes by the key alone, whatever else the shortcut contains.
        if (refuse.count(shortcut.key) || refuse_all) return Error{"combination is held by another client"};
        registered.push_back(shortcut);
        return {};
    }
    Status unregister_all_shortcuts() override {
        ops.push_back("unregister_all");
        // A failed call leaves registered as it was, so the shortcuts still count as held.
        if (fail_unregister) return Error{"unregister failed"};
        registered.clear();
        return {};
    }
    void set_handler(Handler h) override { handler = std::move(h); }

    std::vector<Shortcut> registered;
    std::vector<std::string> ops;
    std::set<std::string> refuse;  // keys whose registration fails
    bool refuse_all = false;
    bool fail_unregister = false;
    Handler handler;
};

}  // namespace lumeran::testing
