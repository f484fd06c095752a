#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

namespace lumeran {

namespace {

struct ItemData {
    GtkTray* tray;
    const TraySpec* spec;
    std::string id;
};

// Tray hosts that speak the status-notifier protocol tint this one to suit
// the panel; XEmbed trays show the other as it is drawn.
constexpr const char* SYMBOLIC_ICON = "lumeran-tray-symbolic";
constexpr const char* XEMBED_ICON = "lumeran-tray";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// How long a host may take to list the item after the watcher appeared or
// after the item was made anew.
constexpr guint REGISTRATION_CHECK_MS = 1500;

// The indicator with a fallback of its own. The library's XEmbed fallback
// looks its icon folder up in GTK's search path by reading past the end of
// the array when the folder is not there yet; this one never searches the
// path, and shows the XEmbed icon drawn for trays that do not tint.
struct LumeranIndicator {
    AppIndicator parent;
};
struct LumeranIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(LumeranIndicator, lumeran_indicator, APP_INDICATOR_TYPE)

void popup_menu(GtkStatusIcon* icon, AppIndicator* indicator, guint button, guint32 time) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (!menu) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// GTK's XEmbed plug lets go of the freeze it was made with when the tray
// resizes it before mapping it (the configure answer thaws it); the map that
// follows then thaws a window that is no longer frozen, and GDK reports
// "gdk_window_thaw_toplevel_updates: assertion ... failed" although nothing
// is amiss. Only that report is dropped, and only once an XEmbed icon exists.
void drop_tray_plug_thaw_report() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    g_log_set_handler(
        "Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
            if (g_str_has_prefix(message, "gdk_window_thaw_toplevel_updates: assertion")) return;
            g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
}

GtkStatusIcon* xembed_fallback(AppIndicator* indicator) {
    drop_tray_plug_thaw_report();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name(XEMBED_ICON);
    gtk_status_icon_set_name(icon, app_indicator_get_id(indicator));
    if (const char* title = app_indicator_get_title(indicator)) {
        gtk_status_icon_set_title(icon, title);
        gtk_status_icon_set_tooltip_text(icon, title);
    }
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer indicator) {
                         popup_menu(icon, APP_INDICATOR(indicator), 1, gtk_get_current_event_time());
                     }),
                     indicator);
    g_signal_connect(icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
                         popup_menu(icon, APP_INDICATOR(indicator), button, time);
                     }),
                     indicator);
    return icon;
}

void xembed_unfallback(AppIndicator*, GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

void lumeran_indicator_class_init(LumeranIndicatorClass* klass) {
    klass->parent_class.fallback = xembed_fallback;
    klass->parent_class.unfallback = xembed_unfallback;
}

void lumeran_indicator_init(LumeranIndicator*) {}

// The folder of icons that the installation would have put in the icon
// theme: beside the executable in the build folder, or in the data folder
// of the prefix the executable lies in when that prefix is not among the
// data folders. Empty when the theme has the icons already.
std::string own_icon_folder() {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (gtk_icon_theme_has_icon(theme, SYMBOLIC_ICON) && gtk_icon_theme_has_icon(theme, XEMBED_ICON)) return {};
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const auto& folder :
         {self.parent_path() / "icons", (self.parent_path() / LUMERAN_DATA_FROM_BINDIR / "icons").lexically_normal()}) {
        if (std::filesystem::exists(folder / "hicolor" / "scalable" / "status" / (std::string(SYMBOLIC_ICON) + ".svg"),
                                    ec))
            return folder.string();
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::string&, TraySpec spec) {
    if (spec.icon.width <= 0 || spec.icon.height <= 0 ||
        spec.icon.rgba.size() != std::size_t(spec.icon.width) * spec.icon.height * 4)
        return Error{"the tray icon has no pixels"};

    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->spec_ = std::move(spec);
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const auto& entry : tray->spec_.menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntry::Kind::separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::check_item:
                item = gtk_check_menu_item_new_with_label(entry.label.c_str());
                // Set before the handler is connected: setting the mark activates the item.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                tray->check_items_[entry.id] = item;
                break;
            case MenuEntry::Kind::item:
                item = gtk_menu_item_new_with_label(entry.label.c_str());
                break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.kind != MenuEntry::Kind::separator) {
            // The class handler of a check item flips its mark first, so the
            // callback already sees the new state.
            g_signal_connect_data(
                item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* d = static_cast<ItemData*>(data);
                    if (d->spec->on_menu_event) d->spec->on_menu_event(d->id);
                }),
                new ItemData{tray.get(), &tray->spec_, entry.id},
                [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    }
    gtk_widget_show_all(tray->menu_);

    // The session bus is opened before the indicator. The indicator asks for
    // the bus and for the watcher's name side by side; when the name's answer
    // comes first, it makes its watcher proxy without a connection (GLib's
    // critical in g_dbus_proxy_new) and never registers with that host.
    GError* error = nullptr;
    tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!tray->bus_) {
        g_debug("the tray has no session bus: %s", error->message);
        g_clear_error(&error);
    }
    tray->cancel_ = g_cancellable_new();

    // Run from the build folder, or from a prefix outside the data folders,
    // the icons are not in the theme: hosts are told the folder, and the
    // XEmbed fallback finds it in GTK's search path.
    const std::string icon_folder = own_icon_folder();
    if (!icon_folder.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());

    tray->indicator_ =
        APP_INDICATOR(g_object_new(lumeran_indicator_get_type(), "id", tray->spec_.id.c_str(), "category",
                                   "ApplicationStatus", "icon-name", SYMBOLIC_ICON, nullptr));
    if (!icon_folder.empty()) app_indicator_set_icon_theme_path(tray->indicator_, icon_folder.c_str());
    app_indicator_set_icon_full(tray->indicator_, SYMBOLIC_ICON, tray->spec_.tooltip.c_str());
    // The indicator protocol of this library carries no tooltip of its own:
    // hosts show the title where a tooltip would be.
    app_indicator_set_title(tray->indicator_, tray->spec_.tooltip.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);

    // A host that refused the registration, or that started after this
    // program, or anew, is asked again until it lists the item.
    if (tray->bus_)
        tray->watch_ = g_bus_watch_name_on_connection(
            tray->bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer self) {
                static_cast<GtkTray*>(self)->schedule_check(REGISTRATION_CHECK_MS);
            },
            [](GDBusConnection*, const char*, gpointer self) { static_cast<GtkTray*>(self)->stop_checks(); },
            tray.get(), nullptr);
    return tray;
}

GtkTray::~GtkTray() {
    if (watch_) g_bus_unwatch_name(watch_);
    stop_checks();
    if (cancel_) {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
    }
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
    if (bus_) g_object_unref(bus_);
}

void GtkTray::stop_checks() {
    if (check_source_) g_source_remove(check_source_);
    check_source_ = 0;
    asked_ = 0;
}

void GtkTray::schedule_check(unsigned delay_ms) {
    if (check_source_) g_source_remove(check_source_);
    check_source_ = g_timeout_add(
        delay_ms,
        [](gpointer self) -> gboolean {
            auto* tray = static_cast<GtkTray*>(self);
            tray->check_source_ = 0;
            tray->check_registration();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkTray::check_registration() {
    g_dbus_connection_call(
        bus_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER_NAME, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;
            }
            auto* tray = static_cast<GtkTray*>(self);
            bool listed = false;
            if (answer) {
                const std::string own = g_dbus_connection_get_unique_name(tray->bus_);
                GVariant* items = nullptr;
                g_variant_get(answer, "(v)", &items);
                GVariantIter iter;
                const char* item = nullptr;
                if (g_variant_is_of_type(items, G_VARIANT_TYPE("as"))) {
                    g_variant_iter_init(&iter, items);
                    while (g_variant_iter_next(&iter, "&s", &item))
                        listed = listed || item == own || std::string_view(item).starts_with(own + "/");
                }
                g_variant_unref(items);
                g_variant_unref(answer);
            }
            g_clear_error(&error);
            if (!listed) tray->register_again();
        },
        this);
}

void GtkTray::register_again() {
    ++asked_;
    g_debug("the tray host does not list the item; registering again (%u)", asked_);
    // Setting a property makes the indicator register with the host it
    // knows; the direct call covers an indicator that lost its host.
    g_object_set(indicator_, "icon-desc", spec_.tooltip.c_str(), nullptr);
    g_dbus_connection_call(bus_, WATCHER_NAME, WATCHER_PATH, "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", item_path().c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, cancel_, nullptr, nullptr);
    // Asked again with longer pauses, so a host that stays broken costs little.
    schedule_check(std::min(REGISTRATION_CHECK_MS << std::min(asked_, 5u), 30000u));
}

std::string GtkTray::item_path() const {
    // The indicator's own object path: its id with every character that is
    // not a letter or a digit made an underscore.
    std::string id = spec_.id;
    for (char& c : id)
        if (!g_ascii_isalnum(c)) c = '_';
    return "/org/ayatana/NotificationItem/" + id;
}

Result<bool> GtkTray::checked(std::string_view id) const {
    auto it = check_items_.find(id);
    if (it == check_items_.end()) return Error{"the tray menu has no check item `" + std::string(id) + "`"};
    return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)));
}

}  // namespace lumeran
