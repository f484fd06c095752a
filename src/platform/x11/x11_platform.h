#pragma once
// The real operating-system primitives on X11, and the global-shortcut
// service.
//
// Start-up: call lumeran::x11::init_threads() first thing in main(), before
// gtk_init or any other Xlib use: every primitive here has its own X
// connection and some are used from several threads. The AT-SPI reader
// helper, lumeran-atspi-reader, is looked for beside the running executable
// (or, once installed, in the helper folder of the configured layout) unless
// X11PlatformOptions names it. Each primitive's connection errors go
// to that connection alone, so GDK's error handler is never involved.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "base/result.h"
#include "shell/shell.h"
#include "shell/shortcut_service.h"

namespace lumeran::x11 {

void init_threads();

struct X11PlatformOptions {
    // Empty: lumeran-atspi-reader beside the running executable or in the installed helper folder.
    std::filesystem::path atspi_reader;
    // Device pixels per logical point, asked at each reading of the desktop;
    // empty: 1. The application's start-up takes it from the shell.
    std::function<double()> desktop_scale = {};
};

class X11Pasteboard;
class X11Keyboard;
class X11Workspace;
class X11Accessibility;
class X11Desktop;

// Owns one object per interface of the platform; they live as long as it does.
class X11Platform {
public:
    ~X11Platform();
    Platform platform();

    X11Pasteboard& pasteboard();
    X11Keyboard& keyboard();
    X11Workspace& workspace();
    X11Accessibility& accessibility();
    X11Desktop& desktop();

    struct Parts;
    explicit X11Platform(std::unique_ptr<Parts> parts);

private:
    std::unique_ptr<Parts> parts_;
};

// Fails with a text when there is no display or it lacks XTest or XFixes.
Result<std::unique_ptr<X11Platform>> create_x11_platform(const X11PlatformOptions& options = {});
// The same for the application's start-up, beside its shell.
Result<std::unique_ptr<X11Platform>> create_platform(Shell& shell, const X11PlatformOptions& options = {});

// Binds combinations with passive grabs on the root window (with their Caps
// Lock and Num Lock variants); presses and releases reach the handler on the
// main thread through shell.run_on_main_thread. Without a display every
// registration fails with the reason.
std::unique_ptr<ShortcutService> make_shortcut_service(Shell& shell);

}  // namespace lumeran::x11

namespace lumeran {

using x11::create_x11_platform;
using x11::X11Platform;
using x11::X11PlatformOptions;

std::unique_ptr<ShortcutService> make_x11_shortcut_service(Shell& shell);

}  // namespace lumeran
