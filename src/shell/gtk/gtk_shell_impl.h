#pragma once
// What the files of the GTK shell share: the shell's state behind its
// interface, the built-in origin, the main loop's queue and the waits of a
// window's first frame.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro would shadow the result type of the same name.
#undef Status

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_tray.h"

namespace lumeran {

inline constexpr const char* SCHEME = "lumeran";
inline constexpr const char* PAGE_PREFIX = "lumeran://app/";
inline constexpr const char* LOOP_GONE = "the event loop is no longer running";

inline bool is_built_in_uri(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_PREFIX); }

// The shell's own scripts run in a world of their own, out of the page's reach.
inline constexpr const char* SHELL_WORLD = "lumeran-shell";
// The longest a shown window stays invisible waiting for its page's frame.
inline constexpr guint FIRST_FRAME_WAIT_MS = 1000;
// The web view's very first frame takes far longer than later ones.
inline constexpr guint WARM_UP_WAIT_MS = 5000;
// How long a revealed window waits for the web view's own next draw.
inline constexpr guint VIEW_FRAME_WAIT_MS = 100;
// The corner radius of the pop-up page's card, in points.
inline constexpr int CARD_RADIUS = 12;

// Queues a task for the main loop. One priority for every cross-thread
// request keeps them in the order they were made.
inline void queue_idle(std::function<void()> task, int priority = G_PRIORITY_DEFAULT_IDLE) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkShellWindow;

struct GtkShell::Impl {
    Impl(GtkShell& owner, const AppContext& context, StoreRegistry& stores)
        : owner(owner), context(context), stores(stores) {}

    GtkShell& owner;
    const AppContext& context;
    StoreRegistry& stores;
    Hooks hooks;
    std::thread::id main_thread;
    std::atomic<bool> loop_running{false};
    std::atomic<bool> loop_ended{false};
    int exit_code = 0;
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows;
    std::atomic<std::int64_t> next_listener{1};
    std::unique_ptr<GtkTray> tray;

    Status queue(std::function<void()> task) {
        if (loop_ended) return Error{LOOP_GONE};
        queue_idle(std::move(task));
        return {};
    }
    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    Status create_window(const WindowConfig& config);
    void on_page_message(GtkShellWindow& window, const std::string& text);
    void deliver(GtkShellWindow& window, const std::string& message);
    // An event message, counted: a window is shown once its page has handled
    // every event sent to it before the show.
    void deliver_event(GtkShellWindow& window, const std::string& message);
};

// The shell and the window a signal handler of the window's widgets serves.
struct WindowSignalData {
    GtkShell::Impl* impl;
    std::weak_ptr<GtkShellWindow> window;
};

// The page bridge of one window's view: the script that gives the page its
// bridge, the handler of its messages and the navigation policy.
void connect_bridge(GtkShell::Impl& impl, const std::shared_ptr<GtkShellWindow>& window,
                    WebKitUserContentManager* content);

// Answers the built-in scheme's requests from the page table.
void serve_page(WebKitURISchemeRequest* request, gpointer impl);

}  // namespace lumeran
