#pragma once
// The real shell: GTK 3 windows hosting WebKitGTK views that show the
// built-in pages, the GTK main loop, and the page bridge.

#include <functional>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/settings_store.h"
#include "shell/shell.h"

namespace lumeran {

class GtkShell : public Shell {
public:
    struct Hooks {
        // Dispatches an application command; it settles the call itself,
        // unknown names included.
        std::function<void(PageCallPtr)> invoke;
        std::function<void(const WindowRef&, WindowEvent&)> window_event;
    };

    GtkShell(const AppContext& context, StoreRegistry& stores);
    ~GtkShell() override;

    // Connects to the display; fails with a text when there is none.
    Status init();
    void set_hooks(Hooks hooks);

    // Runs the event loop: when it is ready, creates the configured windows
    // (hidden, in table order), then runs the setup hook. Returns the exit
    // code; a failed window or setup gives status 101 after one line on
    // standard error.
    int run(std::function<Status()> setup);

    WindowRef window_by_label(std::string_view label) override;
    Status run_on_main_thread(std::function<void()> task) override;
    bool on_main_thread() const override;
    Status emit_event(std::string_view name, std::string payload_json) override;
    void hide_application() override;
    Status set_activation_policy(ActivationPolicy policy) override;
    Result<Image> decode_png(std::span<const unsigned char> png) override;
    Status build_tray(TraySpec spec) override;
    Result<bool> menu_item_checked(std::string_view id) override;
    Status request_exit(int code) override;
    double desktop_scale() override;
    Result<std::filesystem::path> app_data_dir() override;
    Result<std::filesystem::path> app_log_dir() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumeran
