#pragma once
// The tray icon and its menu, on the desktop's status-notifier protocol.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace lumeran {

class GtkTray {
public:
    // Writes the icon into the application's private runtime folder, builds
    // the menu and shows the icon.
    static Result<std::unique_ptr<GtkTray>> create(const std::string& identifier, TraySpec spec);
    ~GtkTray();

    Result<bool> checked(std::string_view id) const;

private:
    GtkTray() = default;

    TraySpec spec_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> check_items_;
};

}  // namespace lumeran
