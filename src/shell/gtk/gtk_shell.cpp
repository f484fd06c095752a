// The GTK shell's loop and its application-wide calls: start, the main
// loop with its queue from other threads, events to the pages, the tray
// and the end.
#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <cstdio>

#include "shell/bridge_protocol.h"
#include "shell/folders.h"
#include "shell/gtk/gtk_window.h"

namespace lumeran {

GtkShell::GtkShell(const AppContext& context, StoreRegistry& stores)
    : impl_(std::make_unique<Impl>(*this, context, stores)) {
    impl_->main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

Status GtkShell::init() {
    impl_->main_thread = std::this_thread::get_id();
    // ibus's GTK module would take every key to the input method before any
    // window sees it (a key snooper); keys then reach an input method only
    // through the web view, which keeps Escape from it (see gtk_window.cpp).
    g_setenv("IBUS_DISABLE_SNOOPER", "1", FALSE);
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
    queue_idle(
        [&impl, setup = std::move(setup)] {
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
        },
        G_PRIORITY_HIGH);

    gtk_main();
    impl.loop_ended = true;
    impl.loop_running = false;
    // The web process is ended before this one: left to notice the end of
    // its connections by itself, it may complain of them on standard error.
    for (auto& [label, window] : impl.windows)
        if (window->view) {
            webkit_web_view_terminate_web_process(window->view);
            break;  // the views share one web process
        }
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
                if (event == name) impl->deliver_event(*window, bridge::event_message(name, id, payload));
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
