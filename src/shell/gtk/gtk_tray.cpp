#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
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

// The icon as a symbolic SVG, one square per pixel with the pixel's alpha
// as its opacity. Tray hosts that tint symbolic icons give every rect,
// circle and path the panel's text colour, which leaves the polygons of the
// light outline as they are; a host that shows the file untinted shows a
// dark glyph in a light outline. Either way it reads on light and on dark
// panels.
std::string symbolic_svg(const Image& icon) {
    auto alpha = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= icon.width || y >= icon.height) return 0;
        return icon.rgba[(std::size_t(y) * icon.width + x) * 4 + 3];
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(icon.width) +
                      "\" height=\"" + std::to_string(icon.height) + "\" viewBox=\"0 0 " + std::to_string(icon.width) +
                      " " + std::to_string(icon.height) + "\">\n";
    char buffer[160];
    // The outline: the glyph grown by two pixels.
    svg += "<g fill=\"#ffffff\">\n";
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            int grown = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (dx * dx + dy * dy <= 5) grown = std::max(grown, alpha(x + dx, y + dy));
            if (grown == 0) continue;
            std::snprintf(buffer, sizeof buffer,
                          "<polygon points=\"%d,%d %d,%d %d,%d %d,%d\" fill-opacity=\"%.3f\"/>\n", x, y, x + 1, y,
                          x + 1, y + 1, x, y + 1, grown / 255.0);
            svg += buffer;
        }
    svg += "</g>\n<g fill=\"#2e3436\">\n";
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const int a = alpha(x, y);
            if (a == 0) continue;
            std::snprintf(buffer, sizeof buffer,
                          "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill-opacity=\"%.3f\"/>\n", x, y,
                          a / 255.0);
            svg += buffer;
        }
    svg += "</g>\n</svg>\n";
    return svg;
}

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::string& identifier, TraySpec spec) {
    auto folder = private_runtime_dir(identifier);
    if (!folder) return folder.error();
    if (spec.icon.width <= 0 || spec.icon.height <= 0 ||
        spec.icon.rgba.size() != std::size_t(spec.icon.width) * spec.icon.height * 4)
        return Error{"the tray icon has no pixels"};
    // A name ending in -symbolic is what tells a tray host to tint the icon.
    const std::string icon_name = "lumeran-tray-symbolic";
    const auto icon_path = *folder / (icon_name + ".svg");
    {
        std::ofstream out(icon_path, std::ios::binary | std::ios::trunc);
        out << symbolic_svg(spec.icon);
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

    tray->indicator_ =
        app_indicator_new(tray->spec_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray->indicator_, folder->c_str());
    app_indicator_set_icon_full(tray->indicator_, icon_name.c_str(), tray->spec_.tooltip.c_str());
    // The indicator protocol of this library carries no tooltip of its own:
    // hosts show the title where a tooltip would be.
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
