#pragma once
// What the capture, paste-back and window code need of the operating system,
// one interface per concern. x11/ holds the real ones; tests use fakes.
// Algorithms (orders of steps, waits, limits, messages) stay in the
// application layer; these are the bare primitives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeran {

// Monotonic time for waits, wall time for log lines, and full sleeps (a sleep
// that a signal interrupts goes on with the remaining time).
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// One saved representation of a pasteboard item.
struct PasteboardEntry {
    std::string type_name;
    std::string data;  // raw bytes
    bool operator==(const PasteboardEntry&) const = default;
};

struct SnapshotItem {
    std::vector<PasteboardEntry> entries;
    bool operator==(const SnapshotItem&) const = default;
};

struct PasteboardSnapshot {
    std::vector<SnapshotItem> items;
    bool operator==(const PasteboardSnapshot&) const = default;
};

// The answer to a request for one representation: none, its bytes, or only
// its size when it is larger than the caller's limit (so nothing over the
// budget is ever transferred).
struct PasteboardData {
    enum class Kind { none, bytes, over_limit };
    Kind kind = Kind::none;
    std::string bytes;
    std::size_t size = 0;
};

// The general pasteboard (the CLIPBOARD selection on X11).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The types a snapshot saves, in the order an item's type is compared with them.
    virtual const std::vector<std::string>& snapshot_types() const = 0;
    // The types of each item, items in pasteboard order, types in the item's own order.
    virtual std::vector<std::vector<std::string>> item_types() = 0;
    virtual PasteboardData data_for_type(std::size_t item, const std::string& type, std::size_t limit) = 0;
    // Empties the pasteboard.
    virtual void clear() = 0;
    // Puts every item on the pasteboard in one write.
    virtual void write_items(const std::vector<SnapshotItem>& items) = 0;
    // One item holding the plain text, plus the transient mark when asked.
    virtual void write_text(std::string_view text, bool transient) = 0;
    // Empties the pasteboard and puts the items, or the plain text, on it as
    // one change, so that nobody sees it empty in between: clipboard
    // managers fill an empty clipboard with their last copy.
    virtual void replace_with_items(const std::vector<SnapshotItem>& items) {
        clear();
        write_items(items);
    }
    virtual void replace_with_text(std::string_view text, bool transient) {
        clear();
        write_text(text, transient);
    }
    // Rises whenever the contents are replaced, by us or anybody else; our own
    // writes are counted by the time they return. Compared for equality only.
    virtual std::int64_t change_count() = 0;
    // The plain-text representation, if there is one of at most `limit`
    // bytes that its owner hands over within one conversion time-out.
    virtual std::optional<std::string> read_text(std::size_t limit) = 0;
    // Whether the application that the calling thread's last paste key went
    // to has asked for what we had on the pasteboard at that moment. A
    // platform that cannot tell answers true.
    virtual bool paste_taken() { return true; }
};

// Quartz bit layout of the modifier flags.
inline constexpr std::uint64_t FLAG_SHIFT = 0x20000;
inline constexpr std::uint64_t FLAG_CONTROL = 0x40000;
inline constexpr std::uint64_t FLAG_OPTION = 0x80000;
inline constexpr std::uint64_t FLAG_COMMAND = 0x100000;
inline constexpr std::uint64_t FLAG_CAPS_LOCK = 0x10000;

// Key positions by macOS virtual key code.
inline constexpr std::uint16_t KEY_C = 8;
inline constexpr std::uint16_t KEY_V = 9;
inline constexpr std::uint16_t KEY_RETURN = 36;
inline constexpr std::uint16_t KEY_KEYPAD_ENTER = 76;

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The modifier keys held now, for all sources, in the Quartz bit layout.
    virtual std::uint64_t modifier_flags() = 0;
    // Whether the key (macOS virtual key code) is held now.
    virtual bool key_down(std::uint16_t key_code) = 0;
    // One synthetic key event with the copy/paste modifier alone (Command on
    // macOS, Control here) to the front application; held modifiers do not
    // leak into it. No pause of its own.
    virtual void post_command_key_event(std::uint16_t key_code, bool down) = 0;
    // Takes every key event from every window until release_keyboard, so
    // that the repeats of a key still held type into none; false when the
    // keyboard cannot be taken (another client holds it).
    virtual bool hold_keyboard() = 0;
    virtual void release_keyboard() = 0;
};

// The front application.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<int> frontmost_pid() = 0;
    virtual std::optional<std::string> frontmost_bundle_id() = 0;
    virtual int own_pid() = 0;
    // The window in front (the active one on X11), by an id that stays the
    // same while the window lives.
    virtual std::optional<std::uint64_t> front_window() = 0;
    // Whether the window still exists and is shown.
    virtual bool window_shown(std::uint64_t window) = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool is_trusted(bool prompt) = 0;
    // The selected text of the focused element of the front application, each
    // request bounded by `timeout`; none on any failure.
    virtual std::optional<std::string> focused_selected_text(std::chrono::milliseconds timeout) = 0;
    // A failure of the reading itself (not of one read) not yet reported,
    // worded for the diagnostics log; given once.
    virtual std::optional<std::string> unreported_failure() { return std::nullopt; }
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A screen's whole frame and the part left to windows, in the bottom-left
// form: origin at the bottom-left corner of the primary screen, y upward.
struct Screen {
    Rect frame;
    Rect visible_frame;
};

struct Point {
    double x = 0, y = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The pointer position in the bottom-left form.
    virtual std::optional<Point> pointer_location() = 0;
    // Screens in the system's order; the first is the primary one.
    virtual std::vector<Screen> screens() = 0;
};

struct Platform {
    Clock& clock;
    Pasteboard& pasteboard;
    Keyboard& keyboard;
    Workspace& workspace;
    Accessibility& accessibility;
    Desktop& desktop;
};

}  // namespace lumeran
