#include "shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>

#include "shell/bridge_protocol.h"

namespace lumeran {

namespace {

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

gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

// The input method of a view while Escape keeps it away.
constexpr const char* DETACHED_INPUT_METHOD = "lumeran-detached-input-method";

// Escape belongs to the page: it closes the pop-up and ends a shortcut
// recording. An input method would act on it as well: ibus-hangul's default
// off-key is Escape, and its input mode is shared with every application,
// so the user's editor would come back in Latin mode. Escape therefore
// passes the input method by; a composition in progress is committed
// first, and the input method comes back with the next other key.
gboolean keep_escape_from_input_method(GtkWidget* widget, GdkEventKey* event, gpointer) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    auto* detached = static_cast<WebKitInputMethodContext*>(g_object_get_data(G_OBJECT(view), DETACHED_INPUT_METHOD));
    if (event->keyval == GDK_KEY_Escape) {
        WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view);
        if (!context) return FALSE;
        webkit_input_method_context_reset(context);
        webkit_input_method_context_notify_focus_out(context);
        g_object_set_data_full(G_OBJECT(view), DETACHED_INPUT_METHOD, g_object_ref(context), g_object_unref);
        webkit_web_view_set_input_method_context(view, nullptr);
    } else if (detached && !event->is_modifier) {
        webkit_web_view_set_input_method_context(view, detached);
        g_object_set_data(G_OBJECT(view), DETACHED_INPUT_METHOD, nullptr);
    }
    return FALSE;
}

}  // namespace

Status GtkShellWindow::show() {
    return on_main([self = shared_from_this()] { self->show_now(); });
}

Status GtkShellWindow::hide() {
    return on_main([self = shared_from_this()] { self->hide_now(); });
}

Status GtkShellWindow::set_size(double width, double height) {
    if (shell_.on_main()) pending_size_ = Size{int(width), int(height)};
    return later([self = shared_from_this(), width, height] {
        self->pending_size_.reset();
        self->resize(int(width), int(height));
    });
}

Status GtkShellWindow::set_position(double x, double y) {
    if (shell_.on_main()) pending_position_ = std::pair{int(x), int(y)};
    return later([self = shared_from_this(), x, y] {
        self->pending_position_.reset();
        gtk_window_move(GTK_WINDOW(self->widget), int(x), int(y));
    });
}

Status GtkShellWindow::focus() {
    return on_main([self = shared_from_this()] {
        if (!gtk_widget_get_visible(self->widget)) return;
        GdkWindow* gdk = gtk_widget_get_window(self->widget);
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
        self->present();
    });
}

void GtkShellWindow::show_now() {
    if (pending_size_) resize(pending_size_->width, pending_size_->height);
    if (pending_position_) gtk_window_move(GTK_WINDOW(widget), pending_position_->first, pending_position_->second);
    pending_size_.reset();
    pending_position_.reset();
    end_warm_up();
    if (shows_when_painted()) conceal_until_painted();
    present();
}

void GtkShellWindow::hide_now() {
    ++reveal_round_;
    awaiting_view_frame_ = false;
    end_warm_up();
    gtk_widget_hide(widget);
}

void GtkShellWindow::conceal() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    if (corners_blended()) {
        // The window keeps its whole outline and is drawn fully transparent
        // until its page has painted. A shape would not do here: the window
        // manager's frame takes the window's new outline only after the
        // window has drawn into the old one, so the newly shown part stays
        // black until the next draw, a frame later.
        gtk_widget_set_opacity(GTK_WIDGET(view), 0.0);
        gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
        return;
    }
    const cairo_rectangle_int_t edge{gtk_widget_get_allocated_width(widget) / 2, 0, 1, 1};
    cairo_region_t* pixel = cairo_region_create_rectangle(&edge);
    gdk_window_shape_combine_region(gdk, pixel, 0, 0);
    cairo_region_destroy(pixel);
}

void GtkShellWindow::conceal_until_painted() {
    if (!gtk_widget_get_window(widget)) return;
    conceal();
    revealed_ = false;
    awaiting_view_frame_ = false;
    const unsigned round = ++reveal_round_;
    when_painted(round, FIRST_FRAME_WAIT_MS, [](GtkShellWindow& window) { window.reveal_after_view_frame(); });
}

void GtkShellWindow::when_painted(unsigned round, guint wait_ms, void (*done)(GtkShellWindow&)) {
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
    // The page counts the events it has handled to the end in an attribute of
    // its document element; once it has handled every event sent before the
    // show, its next frame shows the new state, and the frame after that
    // comes once the view has that one.
    static constexpr const char* PAINTED =
        "const ready = () => Number(document.documentElement.getAttribute('data-lumeran-events-handled') ?? 0) >= "
        "events;"
        "return new Promise((done) => {"
        "  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
        "  if (ready()) return painted();"
        "  const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); painted(); } });"
        "  watch.observe(document.documentElement, { attributes: true });"
        "});";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_double(double(events_delivered)));
    webkit_web_view_call_async_javascript_function(
        view, PAINTED, -1, g_variant_builder_end(&arguments), SHELL_WORLD, nullptr, nullptr,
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

void GtkShellWindow::reveal_after_view_frame() {
    if (!config_.transparent) return reveal_at_next_paint();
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

void GtkShellWindow::on_view_drawn() {
    if (!awaiting_view_frame_) return;
    awaiting_view_frame_ = false;
    reveal_at_next_paint();
}

void GtkShellWindow::reveal_at_next_paint() {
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

bool GtkShellWindow::corners_blended() const {
    return blending_visual && gdk_screen_is_composited(gtk_widget_get_screen(widget));
}

void GtkShellWindow::apply_outline() {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    gtk_widget_set_opacity(GTK_WIDGET(view), 1.0);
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

void GtkShellWindow::warm_up() {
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

void GtkShellWindow::end_warm_up() {
    if (!warming_) return;
    warming_ = false;
    gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
}

void GtkShellWindow::present() {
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

void GtkShellWindow::resize(int width, int height) {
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

Status GtkShellWindow::on_main(std::function<void()> task) {
    if (shell_.on_main()) {
        task();
        return {};
    }
    return shell_.queue(std::move(task));
}

void GtkShellWindow::on_composited_changed() {
    if (revealed_ && !warming_ && gtk_widget_get_visible(widget)) apply_outline();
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

    // The first view starts the web process; the second shares it.
    GObject* view_object =
        windows.empty() ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows.begin()->second->view,
                                                "user-content-manager", content, nullptr));
    if (!view_object) {
        g_object_unref(content);
        return Error{"cannot create the web view of `" + config.label + "`"};
    }
    window->view = WEBKIT_WEB_VIEW(view_object);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto free_data = [](gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); };
    connect_bridge(*this, window, content);
    g_object_unref(content);

    auto* focus_data = new WindowSignalData{this, window};
    g_signal_connect_data(widget, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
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
                                      d->impl->deliver_event(*window,
                                                             bridge::event_message(bridge::FOCUS_EVENT, id, payload));
                          }),
                          focus_data, free_data, GConnectFlags(0));
    auto* close_data = new WindowSignalData{this, window};
    g_signal_connect_data(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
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
    g_signal_connect(window->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             g_log("lumeran", G_LOG_LEVEL_DEBUG, "page of %s loaded: %s",
                                   static_cast<const char*>(label), webkit_web_view_get_uri(view));
                     }),
                     const_cast<char*>(window->config().label.c_str()));
    auto* load_data = new WindowSignalData{this, window};
    g_signal_connect_data(window->view, "load-changed",
                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                              auto window = static_cast<WindowSignalData*>(data)->window.lock();
                              if (window && event == WEBKIT_LOAD_FINISHED) window->warm_up();
                          }),
                          load_data, free_data, GConnectFlags(0));
    g_signal_connect(window->view, "key-press-event", G_CALLBACK(keep_escape_from_input_method), nullptr);
    auto* draw_data = new WindowSignalData{this, window};
    g_signal_connect_data(window->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                              if (auto window = static_cast<WindowSignalData*>(data)->window.lock())
                                  window->on_view_drawn();
                              return FALSE;
                          }),
                          draw_data, free_data, G_CONNECT_AFTER);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));
    const std::string page =
        std::string(PAGE_PREFIX) + (config.page.starts_with('/') ? config.page.substr(1) : config.page);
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

}  // namespace lumeran
