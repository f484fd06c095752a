#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "shell/runtime_dir.h"

namespace lumeran {

namespace {

struct ItemData {
    GtkTray* tray;
    const TraySpec* spec;
    std::string id;
};

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::string& identifier, TraySpec spec) {
    auto folder = private_runtime_dir(identifier);
    if (!folder) return folder.error();
    const std::string icon_name = "tray-icon";
    const auto icon_path = *folder / (icon_name + ".png");
    {
        std::ofstream out(icon_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(spec.icon_png.data()), std::streamsize(spec.icon_png.size()));
        if (!out) return Error{"cannot write the tray icon to " + icon_path.string()};
    }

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

    tray->indicator_ = app_indicator_new(tray->spec_.id.c_str(), icon_name.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray->indicator_, folder->c_str());
    app_indicator_set_icon_full(tray->indicator_, icon_name.c_str(), tray->spec_.tooltip.c_str());
    app_indicator_set_title(tray->indicator_, tray->spec_.tooltip.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

Result<bool> GtkTray::checked(std::string_view id) const {
    auto it = check_items_.find(id);
    if (it == check_items_.end()) return Error{"the tray menu has no check item `" + std::string(id) + "`"};
    return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)));
}

}  // namespace lumeran
