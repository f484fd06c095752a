#pragma once
// The tray icon and its menu, on the desktop's status-notifier protocol, or
// in an XEmbed tray where no status-notifier host runs.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace lumeran {

class GtkTray {
public:
    // Builds the menu and shows the icon, from the icon theme (or, run from
    // the build folder, from the icons drawn there).
    static Result<std::unique_ptr<GtkTray>> create(const std::string& identifier, TraySpec spec);
    ~GtkTray();

    Result<bool> checked(std::string_view id) const;

private:
    GtkTray() = default;
    void schedule_check(unsigned delay_ms);
    void stop_checks();
    void check_registration();
    void register_again();
    std::string item_path() const;

    TraySpec spec_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> check_items_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    unsigned watch_ = 0;
    unsigned check_source_ = 0;
    unsigned asked_ = 0;
};

}  // namespace lumeran
