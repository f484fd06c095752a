#pragma once
// The web-view application shell the system runs on: windows hosting the
// built-in pages, the main loop, events to pages, page calls with their
// ordered channels, tray and menu, the per-user folders. The application
// layer sees only this interface; gtk/ holds the real one, tests a fake.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace lumeran {

// One window of the configuration, found by its label. Requests made on the
// main thread take effect inside the call; from another thread they are
// queued to the main thread in the calling thread's order.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual const std::string& label() const = 0;
    // Orders the window to the front and makes it the focused window.
    virtual Status show() = 0;
    // Takes the window off the screen; window and page stay alive.
    virtual Status hide() = 0;
    // Size and position never take effect before the call returns: they are
    // applied after the main-thread work in progress has returned.
    virtual Status set_size(double width, double height) = 0;
    // Top-left corner in top-left desktop coordinates, logical points.
    virtual Status set_position(double x, double y) = 0;
    // Focuses the window and activates the application, but only for a
    // window that is visible and not minimised.
    virtual Status focus() = 0;
};

using WindowRef = std::shared_ptr<ShellWindow>;

enum class WindowEventKind { close_requested, focus_gained, focus_lost, other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::other;
    // Set by cancel_window_close; only read for close requests.
    bool close_cancelled = false;
};

// Keeps the window open instead of closing it; only inside the window-event hook.
inline void cancel_window_close(WindowEvent& event) { event.close_cancelled = true; }

// An ordered channel created by a page and passed as a command argument.
// Messages carry their index in sending order; the end marker follows when
// the call that owns the channel is settled.
class Channel {
public:
    virtual ~Channel() = default;
    // Fails when the message can no longer be delivered (the event loop or the
    // page is gone); the error's text is the shell's own.
    virtual Status send(const nlohmann::json& message) = 0;
};

// One call of an application command from a page. Settled exactly once;
// later attempts are ignored. May be settled from any thread.
class PageCall {
public:
    virtual ~PageCall() = default;
    virtual const std::string& command() const = 0;
    virtual const nlohmann::json& args() const = 0;
    virtual const std::string& window_label() const = 0;
    // The channel that a page passed as the argument `key`, or the shell's
    // argument or channel error.
    virtual Result<std::shared_ptr<Channel>> channel(std::string_view key) = 0;
    virtual void resolve(nlohmann::json answer) = 0;
    virtual void reject(nlohmann::json error) = 0;
};

using PageCallPtr = std::shared_ptr<PageCall>;

// The shell's wording for an argument that cannot be read; it names the key
// and the command and ends with the reason.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Entries of the tray menu, in the order they are shown.
struct MenuEntry {
    enum class Kind { item, check_item, separator };
    Kind kind = Kind::item;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
};

// A decoded image: width × height pixels of 8-bit RGBA, rows from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    Image icon;
    // Only the icon's alpha channel counts: the tray tints it to suit the panel.
    bool icon_is_template = false;
    bool menu_on_left_click = false;
    // Called on the main thread with the id of the picked entry; a check
    // item's mark is flipped before this is called.
    std::function<void(const std::string& id)> on_menu_event;
};

enum class ActivationPolicy { regular, accessory };

class Shell {
public:
    virtual ~Shell() = default;

    virtual WindowRef window_by_label(std::string_view label) = 0;

    // Runs the task once on the main thread: inside the call when already on
    // it, else queued behind the calling thread's earlier requests. A task
    // that cannot be queued is dropped unrun and the error returned.
    virtual Status run_on_main_thread(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Hands the event with its JSON payload text to every page listening for it.
    virtual Status emit_event(std::string_view name, std::string payload_json) = 0;

    // Hides every window of the application so the previous application
    // comes to the front; main thread only.
    virtual void hide_application() = 0;

    virtual Status set_activation_policy(ActivationPolicy policy) = 0;
    // Decodes PNG bytes into RGBA; fails only on malformed data.
    virtual Result<Image> decode_png(std::span<const unsigned char> png) = 0;
    virtual Status build_tray(TraySpec spec) = 0;
    // The mark of a check item of the tray menu; main thread only.
    virtual Result<bool> menu_item_checked(std::string_view id) = 0;
    // Posts an exit request to the event loop; it takes effect after the
    // caller has returned.
    virtual Status request_exit(int code) = 0;

    // Device pixels per logical point on the desktop; window positions and
    // sizes are given in points. Main thread only.
    virtual double desktop_scale() { return 1.0; }

    // The application's data folder (settings) and log folder (diagnostics).
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    virtual Result<std::filesystem::path> app_log_dir() = 0;
};

}  // namespace lumeran
