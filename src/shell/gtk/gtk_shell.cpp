#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro would shadow the result type of the same name.
#undef Status

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/folders.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/page_files.h"
#include "shell/page_store.h"

namespace lumeran {

namespace {

constexpr const char* SCHEME = "lumeran";
constexpr const char* PAGE_PREFIX = "lumeran://app/";
constexpr const char* LOOP_GONE = "the event loop is no longer running";

bool is_built_in_uri(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_PREFIX); }

// The shell's own scripts run in a world of their own, out of the page's reach.
constexpr const char* SHELL_WORLD = "lumeran-shell";
// The longest a shown window stays invisible waiting for its page's frame.
constexpr guint FIRST_FRAME_WAIT_MS = 1000;
// The web view's very first frame takes far longer than later ones.
constexpr guint WARM_UP_WAIT_MS = 5000;
// How long a revealed window waits for the web view's own next draw.
constexpr guint VIEW_FRAME_WAIT_MS = 100;
// The corner radius of the pop-up page's card, in points.
constexpr int CARD_RADIUS = 12;

// A rectangle with rounded corners as rows of whole pixels: a pixel belongs
// to it when its centre lies inside the rounded outline.
cairo_region_t* rounded_region(int width, int height, int radius) {
    cairo_region_t* region = cairo_region_create();
    radius = std::min({radius, width / 2, height / 2});
    for (int row = 0; row < radius; ++row) {
        const double dy = radius - (row + 0.5);
        const int inset = int(std::ceil(radius - std::sqrt(double(radius) * radius - dy * dy) - 0.5));
        const cairo_rectangle_int_t top{inset, row, width - 2 * inset, 1};
        const cairo_rectangle_int_t bottom{inset, height - 1 - row, width - 2 * inset, 1};
        cairo_region_union_rectangle(region, &top);
        cairo_region_union_rectangle(region, &bottom);
    }
    const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
    cairo_region_union_rectangle(region, &middle);
    return region;
}

// Queues a task for the main loop. One priority for every cross-thread
// request keeps them in the order they were made.
void queue_idle(std::function<void()> task, int priority = G_PRIORITY_DEFAULT_IDLE) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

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
};

// One configured window and the page it hosts.
class GtkShellWindow : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShell::Impl& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

    const std::string& label() const override { return config_.label; }

    Status show() override {
        return on_main([self = shared_from_this()] { self->show_now(); });
    }
    Status hide() override {
        return on_main([self = shared_from_this()] { self->hide_now(); });
    }
    Status set_size(double width, double height) override {
        if (shell_.on_main()) pending_size_ = Size{int(width), int(height)};
        return later([self = shared_from_this(), width, height] {
            self->pending_size_.reset();
            self->resize(int(width), int(height));
        });
    }
    Status set_position(double x, double y) override {
        if (shell_.on_main()) pending_position_ = std::pair{int(x), int(y)};
        return later([self = shared_from_this(), x, y] {
            self->pending_position_.reset();
            gtk_window_move(GTK_WINDOW(self->widget), int(x), int(y));
        });
    }
    Status focus() override {
        return on_main([self = shared_from_this()] {
            if (!gtk_widget_get_visible(self->widget)) return;
            GdkWindow* gdk = gtk_widget_get_window(self->widget);
            if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
            self->present();
        });
    }

    // A size and place asked for just before a show are applied before the
    // window is mapped, so its first frame is already where it belongs; the
    // window manager takes a place given to an unmapped window as the
    // program's own request.
    void show_now() {
        if (pending_size_) resize(pending_size_->width, pending_size_->height);
        if (pending_position_) gtk_window_move(GTK_WINDOW(widget), pending_position_->first, pending_position_->second);
        pending_size_.reset();
        pending_position_.reset();
        end_warm_up();
        if (shows_when_painted()) conceal_until_painted();
        present();
    }

    void hide_now() {
        ++reveal_round_;
        awaiting_view_frame_ = false;
        end_warm_up();
        gtk_widget_hide(widget);
    }

    // A web view paints nothing while its window is unmapped: at the map it
    // still holds the frame of its last showing (or none at all, the first
    // time), and the page's new state follows a few frames later. So an
    // undecorated window, which the application shows as a whole, stays
    // invisible from its map until its page has painted a frame after the
    // show, or until the wait runs out.
    bool shows_when_painted() const { return !config_.decorated; }

    // A window with no visible pixel at all is never exposed, and then the
    // web view neither makes its drawing surface nor paints: one pixel of the
    // card's top edge is left visible, which no one can tell from the rest.
    void conceal() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        const cairo_rectangle_int_t edge{gtk_widget_get_allocated_width(widget) / 2, 0, 1, 1};
        cairo_region_t* pixel = cairo_region_create_rectangle(&edge);
        gdk_window_shape_combine_region(gdk, pixel, 0, 0);
        cairo_region_destroy(pixel);
    }

    void conceal_until_painted() {
        if (!gtk_widget_get_window(widget)) return;
        conceal();
        revealed_ = false;
        awaiting_view_frame_ = false;
        const unsigned round = ++reveal_round_;
        when_painted(round, FIRST_FRAME_WAIT_MS, [](GtkShellWindow& window) { window.reveal_after_view_frame(); });
    }

    // Calls done once the page has painted two frames (the first may have
    // been drawn before its new state), or after FIRST_FRAME_WAIT_MS.
    void when_painted(unsigned round, guint wait_ms, void (*done)(GtkShellWindow&)) {
        struct Wait {
            std::weak_ptr<GtkShellWindow> window;
            unsigned round;
            void (*done)(GtkShellWindow&);
            int holders = 2;  // the page's answer and the time-out
            bool fired = false;

            static void release(Wait* wait) {
                if (!wait->fired) {
                    wait->fired = true;
                    auto window = wait->window.lock();
                    if (window && window->reveal_round_ == wait->round) wait->done(*window);
                }
                if (--wait->holders == 0) delete wait;
            }
        };
        auto* wait = new Wait{weak_from_this(), round, done};
        static constexpr const char* TWO_FRAMES =
            "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));";
        webkit_web_view_call_async_javascript_function(
            view, TWO_FRAMES, -1, nullptr, SHELL_WORLD, nullptr, nullptr,
            +[](GObject* object, GAsyncResult* result, gpointer data) {
                if (JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr))
                    g_object_unref(value);
                Wait::release(static_cast<Wait*>(data));
            },
            wait);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, wait_ms,
            +[](gpointer data) -> gboolean {
                Wait::release(static_cast<Wait*>(data));
                return G_SOURCE_REMOVE;
            },
            wait, nullptr);
    }

    // Without a compositing manager the web view, shown again, has drawn
    // nothing yet when its page has painted: its next frame arrives one draw
    // later. The window is revealed after that draw, or after a short wait
    // when the frame had come already.
    void reveal_after_view_frame() {
        if (!config_.transparent || corners_blended()) return reveal_at_next_paint();
        awaiting_view_frame_ = true;
        struct Late {
            std::weak_ptr<GtkShellWindow> window;
            unsigned round;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, VIEW_FRAME_WAIT_MS,
            +[](gpointer data) -> gboolean {
                auto* late = static_cast<Late*>(data);
                auto window = late->window.lock();
                if (window && window->reveal_round_ == late->round && window->awaiting_view_frame_) {
                    window->awaiting_view_frame_ = false;
                    window->reveal_at_next_paint();
                }
                return G_SOURCE_REMOVE;
            },
            new Late{weak_from_this(), reveal_round_}, [](gpointer data) { delete static_cast<Late*>(data); });
    }

    void on_view_drawn() {
        if (!awaiting_view_frame_) return;
        awaiting_view_frame_ = false;
        reveal_at_next_paint();
    }

    // Without a compositing manager the X server keeps no pixels of a
    // window outside its shape, so what comes into view is black until the
    // window paints it. The shape therefore changes in the frame clock's
    // phase just before the paint, and the whole window is painted in the
    // same frame.
    void reveal_at_next_paint() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        GdkFrameClock* clock = gdk ? gdk_window_get_frame_clock(gdk) : nullptr;
        if (!clock) {
            revealed_ = true;
            apply_outline();
            return;
        }
        struct Reveal {
            std::weak_ptr<GtkShellWindow> window;
            unsigned round;
            gulong handler = 0;
        };
        auto* reveal = new Reveal{weak_from_this(), reveal_round_};
        reveal->handler = g_signal_connect_data(
            clock, "before-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
                auto* reveal = static_cast<Reveal*>(data);
                g_signal_handler_disconnect(clock, reveal->handler);  // frees the record
            }),
            reveal,
            [](gpointer data, GClosure*) {
                auto* reveal = static_cast<Reveal*>(data);
                auto window = reveal->window.lock();
                if (window && window->reveal_round_ == reveal->round) {
                    window->revealed_ = true;
                    window->apply_outline();
                }
                delete reveal;
            },
            GConnectFlags(0));
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_BEFORE_PAINT);
    }

    // A compositing manager blends the transparent corners of a window
    // with an alpha channel.
    bool corners_blended() const {
        return blending_visual && gdk_screen_is_composited(gtk_widget_get_screen(widget));
    }

    // The window's visible outline: the whole window where a compositing
    // manager blends its transparent corners, else the page card's rounded
    // rectangle, since without one the transparent corners would be black.
    void apply_outline() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        if (!config_.transparent || corners_blended()) {
            gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
        } else {
            cairo_region_t* outline = rounded_region(gtk_widget_get_allocated_width(widget),
                                                     gtk_widget_get_allocated_height(widget), CARD_RADIUS);
            gdk_window_shape_combine_region(gdk, outline, 0, 0);
            cairo_region_destroy(outline);
        }
        gdk_window_invalidate_rect(gdk, nullptr, TRUE);
    }

    // The page of the pop-up is painted once at start-up in its mapped but
    // invisible window, which takes neither focus nor input meanwhile, so
    // that the first showing does not wait for the web view's first frame.
    void warm_up() {
        if (!shows_when_painted() || gtk_widget_get_visible(widget)) return;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        warming_ = true;
        gtk_window_set_accept_focus(GTK_WINDOW(widget), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
        cairo_region_t* nothing = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, nothing, 0, 0);
        cairo_region_destroy(nothing);
        conceal();
        gtk_widget_show(widget);
        const unsigned round = ++reveal_round_;
        when_painted(round, WARM_UP_WAIT_MS, [](GtkShellWindow& window) {
            if (!window.warming_) return;
            g_log("lumeran", G_LOG_LEVEL_DEBUG, "page of %s painted", window.label().c_str());
            window.end_warm_up();
            gtk_widget_hide(window.widget);
        });
    }

    void end_warm_up() {
        if (!warming_) return;
        warming_ = false;
        gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
        gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }

    void present() {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        // The application rarely sees input events of its own (the shortcut
        // and the tray reach it from elsewhere), so GDK would map the window
        // with a user time of 0, which tells the window manager not to focus
        // it. The server's current time stands for the user's request.
        guint32 time = GDK_CURRENT_TIME;
        if (gdk && GDK_IS_X11_WINDOW(gdk)) {
            time = gdk_x11_get_server_time(gdk);
            gdk_x11_window_set_user_time(gdk, time);
        }
        gtk_window_present_with_time(GTK_WINDOW(widget), time);
    }

    void resize(int width, int height) {
        if (!config_.resizable) {
            // A fixed window keeps its size through equal minimum and maximum hints.
            GdkGeometry hints{};
            hints.min_width = hints.max_width = width;
            hints.min_height = hints.max_height = height;
            gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints,
                                          GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        }
        gtk_window_resize(GTK_WINDOW(widget), width, height);
    }

    const WindowConfig& config() const { return config_; }

    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // The window has a visual with an alpha channel.
    bool blending_visual = false;
    // Event listeners of this window's page, by id.
    std::map<std::int64_t, std::string> listeners;
    std::unique_ptr<PageStores> stores;
    // Serialises channel indices with their place in the delivery queue.
    std::mutex channel_mutex;

private:
    // Inside the call on the main thread, else queued in the caller's order.
    Status on_main(std::function<void()> task) {
        if (shell_.on_main()) {
            task();
            return {};
        }
        return shell_.queue(std::move(task));
    }
    // After the main-thread work in progress has returned.
    Status later(std::function<void()> task) { return shell_.queue(std::move(task)); }

    GtkShell::Impl& shell_;
    WindowConfig config_;
    std::optional<Size> pending_size_;
    std::optional<std::pair<int, int>> pending_position_;
    // Advanced by every show and hide, so a late answer of an earlier wait
    // for the page's frame changes nothing.
    unsigned reveal_round_ = 0;
    bool revealed_ = true;
    bool warming_ = false;
    bool awaiting_view_frame_ = false;

public:
    // A compositing manager started or ended while the window is shown.
    void on_composited_changed() {
        if (revealed_ && !warming_ && gtk_widget_get_visible(widget)) apply_outline();
    }
};

namespace {

// The channels of one call, numbered in sending order.
class GtkChannel : public Channel {
public:
    GtkChannel(GtkShell::Impl& shell, std::shared_ptr<GtkShellWindow> window, std::int64_t id)
        : shell_(shell), window_(std::move(window)), id_(id) {}

    Status send(const nlohmann::json& message) override {
        std::lock_guard lock(window_->channel_mutex);
        if (ended_) return Error{"the channel has ended"};
        const auto text = bridge::channel_message(id_, sent_, message);
        auto queued = shell_.queue([shell = &shell_, window = window_, text] { shell->deliver(*window, text); });
        if (!queued) return queued;
        ++sent_;
        return {};
    }

    // The end marker: the number of messages sent.
    std::string end() {
        std::lock_guard lock(window_->channel_mutex);
        ended_ = true;
        return bridge::channel_end_message(id_, sent_);
    }

private:
    GtkShell::Impl& shell_;
    std::shared_ptr<GtkShellWindow> window_;
    std::int64_t id_;
    std::uint64_t sent_ = 0;
    bool ended_ = false;
};

class GtkPageCall : public PageCall {
public:
    GtkPageCall(GtkShell::Impl& shell, std::shared_ptr<GtkShellWindow> window, bridge::Request request)
        : shell_(shell), window_(std::move(window)), request_(std::move(request)) {}

    const std::string& command() const override { return request_.command; }
    const nlohmann::json& args() const override { return request_.args; }
    const std::string& window_label() const override { return window_->label(); }

    Result<std::shared_ptr<Channel>> channel(std::string_view key) override {
        if (!request_.args.is_object()) return Error{invalid_args_text(request_.command, key, "arguments are not an object")};
        auto it = request_.args.find(key);
        if (it == request_.args.end()) return Error{invalid_args_text(request_.command, key, "missing required key")};
        auto id = bridge::channel_id(*it);
        if (!id) return Error{invalid_args_text(request_.command, key, "not a channel")};
        std::lock_guard lock(mutex_);
        auto found = channels_.find(*id);
        if (found == channels_.end())
            found = channels_.emplace(*id, std::make_shared<GtkChannel>(shell_, window_, *id)).first;
        return std::static_pointer_cast<Channel>(found->second);
    }

    void resolve(nlohmann::json answer) override { settle(true, std::move(answer)); }
    void reject(nlohmann::json error) override { settle(false, std::move(error)); }

private:
    void settle(bool ok, nlohmann::json value) {
        if (settled_.exchange(true)) return;
        std::vector<std::string> messages;
        {
            std::lock_guard lock(mutex_);
            // The end markers go first so the page has every message of the
            // call before its promise settles.
            for (auto& [id, channel] : channels_) messages.push_back(channel->end());
        }
        messages.push_back(bridge::answer_message(request_.id, ok, value));
        (void)shell_.queue([shell = &shell_, window = window_, messages = std::move(messages)] {
            for (const auto& message : messages) shell->deliver(*window, message);
        });
    }

    GtkShell::Impl& shell_;
    std::shared_ptr<GtkShellWindow> window_;
    bridge::Request request_;
    std::atomic<bool> settled_{false};
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<GtkChannel>> channels_;
};

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageContent> page;
    if (is_built_in_uri(uri)) page = read_page(impl->context.pages, webkit_uri_scheme_request_get_path(request));
    if (!page) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in page at %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = gssize(page->bytes.size());
    GBytes* bytes = g_bytes_new(page->bytes.data(), page->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the built-in pages are ever shown, in any frame.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_built_in_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

struct WindowSignalData {
    GtkShell::Impl* impl;
    std::weak_ptr<GtkShellWindow> window;
};

}  // namespace

void GtkShell::Impl::deliver(GtkShellWindow& window, const std::string& message) {
    if (!window.view) return;
    const auto script = bridge::delivery_script(message);
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShell::Impl::on_page_message(GtkShellWindow& window, const std::string& text) {
    // A message names no frame; the view must still show a built-in page.
    if (!is_built_in_uri(webkit_web_view_get_uri(window.view))) return;
    auto request = bridge::parse_request(text);
    if (!request) {
        std::fprintf(stderr, "lumeran: page message refused: %s\n", request.error().text.c_str());
        return;
    }
    auto self = window.shared_from_this();
    auto answer = [this, self, id = request->id](bool ok, const nlohmann::json& value) {
        (void)queue([this, self, message = bridge::answer_message(id, ok, value)] { deliver(*self, message); });
    };
    if (!bridge::is_shell_operation(request->command)) {
        auto call = std::make_shared<GtkPageCall>(*this, self, std::move(*request));
        if (hooks.invoke) hooks.invoke(call);
        else call->reject("command " + call->command() + " not found");
        return;
    }

    const auto operation = std::string(bridge::shell_operation(request->command));
    if (!context.grant.allows(window.label(), operation)) {
        answer(false, "shell operation `" + operation + "` is not allowed in window `" + window.label() + "`");
        return;
    }
    const auto& args = request->args;
    if (operation == "event.listen") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) return answer(false, "event.listen: argument `event` must be a string");
        const auto id = next_listener++;
        window.listeners[id] = event->get<std::string>();
        return answer(true, id);
    }
    if (operation == "event.unlisten") {
        auto id = args.find("id");
        if (id == args.end() || !id->is_number_integer()) return answer(false, "event.unlisten: argument `id` must be a listener id");
        window.listeners.erase(id->get<std::int64_t>());
        return answer(true, nullptr);
    }
    if (operation.starts_with("store.")) {
        if (!window.stores) {
            auto data_dir = owner.app_data_dir();
            if (!data_dir) return answer(false, data_dir.error().text);
            window.stores = std::make_unique<PageStores>(stores, *data_dir);
        }
        auto result = window.stores->run(std::string_view(operation).substr(6), args);
        if (!result) return answer(false, result.error().text);
        return answer(true, *result);
    }
    answer(false, "shell operation `" + operation + "` is not supported");
}

Status GtkShell::Impl::create_window(const WindowConfig& config) {
    auto window = std::make_shared<GtkShellWindow>(*this, config);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return Error{"cannot create the window `" + config.label + "`"};
    window->widget = widget;
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, config.size.width, config.size.height);
    gtk_window_set_decorated(gtk_window, config.decorated);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
    if (config.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (!config.resizable) {
        window->resize(config.size.width, config.size.height);
    } else if (config.min_size) {
        GdkGeometry hints{};
        hints.min_width = config.min_size->width;
        hints.min_height = config.min_size->height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.transparent) {
        // Without a compositing manager nothing blends the transparent
        // corners, which the rounded outline cuts off instead; and the
        // window manager gives the frame of a window with an alpha channel a
        // black background, which the X server shows at each map before the
        // frame takes the window's concealed outline. So the alpha channel
        // is only asked for where a compositor runs at start.
        GdkScreen* screen = gtk_widget_get_screen(widget);
        GdkVisual* visual = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
        if (visual) gtk_widget_set_visual(widget, visual);
        window->blending_visual = visual != nullptr;
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(clear_background), nullptr);
        auto* screen_data = new WindowSignalData{this, window};
        g_signal_connect_data(
            gtk_widget_get_screen(widget), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                if (auto window = static_cast<WindowSignalData*>(data)->window.lock()) window->on_composited_changed();
            }),
            screen_data, [](gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); },
            GConnectFlags(0));
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto bootstrap = bridge::bootstrap_script(config.label);
    const char* allow[] = {"lumeran://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The first view starts the web process; the second shares it.
    GObject* view_object = windows.empty()
                               ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                       "user-content-manager", content, nullptr))
                               : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                       windows.begin()->second->view, "user-content-manager", content,
                                                       nullptr));
    g_object_unref(content);
    if (!view_object) return Error{"cannot create the web view of `" + config.label + "`"};
    window->view = WEBKIT_WEB_VIEW(view_object);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* signal_data = new WindowSignalData{this, window};
    auto free_data = [](gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); };
    g_signal_connect_data(
        content, "script-message-received::lumeran",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* d = static_cast<WindowSignalData*>(data);
            auto window = d->window.lock();
            if (!window) return;
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value)) return;
            char* text = jsc_value_to_string(value);
            d->impl->on_page_message(*window, text);
            g_free(text);
        }),
        signal_data, free_data, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, bridge::MESSAGE_HANDLER);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);

    auto* focus_data = new WindowSignalData{this, window};
    g_signal_connect_data(
        widget, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
            auto* d = static_cast<WindowSignalData*>(data);
            auto window = d->window.lock();
            if (!window) return;
            const bool active = gtk_window_is_active(GTK_WINDOW(object));
            WindowEvent event{active ? WindowEventKind::focus_gained : WindowEventKind::focus_lost};
            if (d->impl->hooks.window_event) d->impl->hooks.window_event(window, event);
            // Each page hears only its own window's focus changes.
            const auto payload = active ? "true" : "false";
            for (const auto& [id, name] : window->listeners)
                if (name == bridge::FOCUS_EVENT)
                    d->impl->deliver(*window, bridge::event_message(bridge::FOCUS_EVENT, id, payload));
        }),
        focus_data, free_data, GConnectFlags(0));
    auto* close_data = new WindowSignalData{this, window};
    g_signal_connect_data(
        widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* d = static_cast<WindowSignalData*>(data);
            auto window = d->window.lock();
            if (!window) return FALSE;
            WindowEvent event{WindowEventKind::close_requested};
            if (d->impl->hooks.window_event) d->impl->hooks.window_event(window, event);
            if (event.close_cancelled) return TRUE;
            window->view = nullptr;
            return FALSE;
        }),
        close_data, free_data, GConnectFlags(0));
    // Visible with G_MESSAGES_DEBUG=lumeran; the start-up tests wait for it.
    g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             g_log("lumeran", G_LOG_LEVEL_DEBUG, "page of %s loaded: %s", static_cast<const char*>(label),
                                   webkit_web_view_get_uri(view));
                     }),
                     const_cast<char*>(window->config().label.c_str()));
    auto* load_data = new WindowSignalData{this, window};
    g_signal_connect_data(
        window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto window = static_cast<WindowSignalData*>(data)->window.lock();
            if (window && event == WEBKIT_LOAD_FINISHED) window->warm_up();
        }),
        load_data, free_data, GConnectFlags(0));
    auto* draw_data = new WindowSignalData{this, window};
    g_signal_connect_data(
        window->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
            if (auto window = static_cast<WindowSignalData*>(data)->window.lock()) window->on_view_drawn();
            return FALSE;
        }),
        draw_data, free_data, G_CONNECT_AFTER);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));
    const std::string page = std::string(PAGE_PREFIX) + (config.page.starts_with('/') ? config.page.substr(1) : config.page);
    webkit_web_view_load_uri(window->view, page.c_str());
    // The window exists on the display from start-up on, unmapped until shown.
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        // Parts of the window that come into view are left as the screen
        // showed them until the window paints them, instead of a black fill.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_pattern(gdk, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    windows.emplace(config.label, std::move(window));
    return {};
}

GtkShell::GtkShell(const AppContext& context, StoreRegistry& stores)
    : impl_(std::make_unique<Impl>(*this, context, stores)) {
    impl_->main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

Status GtkShell::init() {
    impl_->main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Error{std::string("cannot open the display") + (display ? std::string(" ") + display : std::string())};
    }
    g_set_prgname(impl_->context.identifier.c_str());
    g_set_application_name(impl_->context.product_name.c_str());
    return {};
}

void GtkShell::set_hooks(Hooks hooks) { impl_->hooks = std::move(hooks); }

int GtkShell::run(std::function<Status()> setup) {
    Impl& impl = *impl_;
    // WebKit keeps website data of its own (HSTS, storage, media keys). By
    // default it would lie in the data folder beside settings.json, where a
    // page's store path could name it; it gets a folder of its own in the
    // state folder instead.
    auto state = state_folder(impl.context.identifier);
    if (state && make_private_folders(*state / "webkit")) {
        const auto folder = (*state / "webkit").string();
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "hsts-cache-directory", folder.c_str(), nullptr);
        impl.web_context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        impl.web_context = webkit_web_context_new();
    }
    webkit_web_context_set_sandbox_enabled(impl.web_context, TRUE);
    webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(impl.web_context, SCHEME, serve_page, &impl, nullptr);
    // Task bars and window switchers show it for the settings window.
    const auto& icon = impl.context.window_icon;
    if (icon.size() == std::size_t(WINDOW_ICON_SIZE) * WINDOW_ICON_SIZE * 4) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, WINDOW_ICON_SIZE,
                                                     WINDOW_ICON_SIZE, WINDOW_ICON_SIZE * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    // Before anything else the loop does: the windows, then the setup hook.
    queue_idle([&impl, setup = std::move(setup)] {
        impl.loop_running = true;
        for (const auto& config : impl.context.windows) {
            auto created = impl.create_window(config);
            if (!created) {
                std::fprintf(stderr, "Failed to setup app: %s\n", created.error().text.c_str());
                impl.exit_code = 101;
                gtk_main_quit();
                return;
            }
        }
        if (setup) {
            auto done = setup();
            if (!done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().text.c_str());
                impl.exit_code = 101;
                gtk_main_quit();
            }
        }
    }, G_PRIORITY_HIGH);

    gtk_main();
    impl.loop_ended = true;
    impl.loop_running = false;
    // The exit save of every open store.
    impl.stores.save_all();
    return impl.exit_code;
}

WindowRef GtkShell::window_by_label(std::string_view label) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || !it->second->view) return nullptr;
    return it->second;
}

Status GtkShell::run_on_main_thread(std::function<void()> task) {
    if (impl_->on_main()) {
        task();
        return {};
    }
    return impl_->queue(std::move(task));
}

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

Status GtkShell::emit_event(std::string_view name, std::string payload_json) {
    auto task = [impl = impl_.get(), name = std::string(name), payload = std::move(payload_json)] {
        for (auto& [label, window] : impl->windows)
            for (const auto& [id, event] : window->listeners)
                if (event == name) impl->deliver(*window, bridge::event_message(name, id, payload));
    };
    // On the main thread the event is handed to the pages inside the call,
    // before whatever the caller does next (the pop-up's show).
    return run_on_main_thread(std::move(task));
}

void GtkShell::hide_application() {
    for (auto& [label, window] : impl_->windows)
        if (window->widget && gtk_widget_get_visible(window->widget)) window->hide_now();
}

// There is no dock on this desktop; the windows stay out of the taskbar by their own flags.
Status GtkShell::set_activation_policy(ActivationPolicy) { return {}; }

Result<Image> GtkShell::decode_png(std::span<const unsigned char> png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        GdkPixbuf* rgba = pixbuf ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0) : nullptr;
        g_object_unref(loader);
        if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
            if (rgba) g_object_unref(rgba);
            return Error{"the tray image cannot be decoded"};
        }
        Image image{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        image.rgba.reserve(std::size_t(image.width) * image.height * 4);
        for (int y = 0; y < image.height; ++y)
            image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
        g_object_unref(rgba);
        return image;
    }
    std::string text = std::string("the tray image cannot be decoded: ") + (error ? error->message : "no image");
    if (error) g_error_free(error);
    if (loader) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    return Error{text};
}

Status GtkShell::build_tray(TraySpec spec) {
    auto tray = GtkTray::create(impl_->context.identifier, std::move(spec));
    if (!tray) return tray.error();
    impl_->tray = std::move(*tray);
    return {};
}

Result<bool> GtkShell::menu_item_checked(std::string_view id) {
    if (!impl_->tray) return Error{"there is no tray icon"};
    return impl_->tray->checked(id);
}

Status GtkShell::request_exit(int code) {
    return impl_->queue([impl = impl_.get(), code] {
        impl->exit_code = code;
        gtk_main_quit();
    });
}

double GtkShell::desktop_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

Result<std::filesystem::path> GtkShell::app_data_dir() { return data_folder(impl_->context.identifier); }
Result<std::filesystem::path> GtkShell::app_log_dir() { return state_folder(impl_->context.identifier); }

}  // namespace lumeran
