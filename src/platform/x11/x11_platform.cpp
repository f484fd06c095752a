/*
 * Builds the five X11 primitives in order, ties together those that need each other and hands them
 * out as one Platform. Creation stops at the first primitive that fails and returns its error. The
 * finished X11Platform owns everything through Parts, and the accessors only lend references into
 * it.
 */
#include "platform/x11/x11_platform.h"

#include "platform/real_clock.h"
#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_shortcut_service.h"
#include "platform/x11/x11_workspace.h"

namespace lumeran::x11 {

// Members are destroyed last to first, so accessibility, which is built on the workspace, goes
// before it.
struct X11Platform::Parts {
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<X11Keyboard> keyboard;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<X11Accessibility> accessibility;
    std::unique_ptr<X11Desktop> desktop;
};

X11Platform::X11Platform(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defaulted here because the header only declares Parts, and unique_ptr needs the complete type to
// delete it.
X11Platform::~X11Platform() = default;

// No pointer is tested for null here: create_x11_platform fills all five before it constructs the
// object.
Platform X11Platform::platform() {
    return Platform{real_clock(),       *parts_->pasteboard,    *parts_->keyboard,
                    *parts_->workspace, *parts_->accessibility, *parts_->desktop};
}

X11Pasteboard& X11Platform::pasteboard() { return *parts_->pasteboard; }
X11Keyboard& X11Platform::keyboard() { return *parts_->keyboard; }
X11Workspace& X11Platform::workspace() { return *parts_->workspace; }
X11Accessibility& X11Platform::accessibility() { return *parts_->accessibility; }
X11Desktop& X11Platform::desktop() { return *parts_->desktop; }

// On an early return, parts releases whatever was already created, so a failure leaves no
// half-built platform behind.
Result<std::unique_ptr<X11Platform>> create_x11_platform(const X11PlatformOptions& options) {
    init_threads();
    auto parts = std::make_unique<X11Platform::Parts>();
    auto pasteboard = X11Pasteboard::create();
    if (!pasteboard) return pasteboard.error();
    parts->pasteboard = std::move(pasteboard).value();
    auto keyboard = X11Keyboard::create();
    if (!keyboard) return keyboard.error();
    parts->keyboard = std::move(keyboard).value();
    auto workspace = X11Workspace::create();
    if (!workspace) return workspace.error();
    parts->workspace = std::move(workspace).value();
    auto desktop = X11Desktop::create(options.desktop_scale);
    if (!desktop) return desktop.error();
    parts->desktop = std::move(desktop).value();
    // Has to wait until the workspace exists, which is created after the keyboard.
    parts->keyboard->use_front_application(*parts->workspace, *parts->pasteboard);
    const auto reader = options.atspi_reader.empty() ? default_atspi_reader_path() : options.atspi_reader;
    parts->accessibility = std::make_unique<X11Accessibility>(*parts->workspace, reader);
    return std::make_unique<X11Platform>(std::move(parts));
}

// A desktop_scale set by the caller wins over the shell's. The fallback captures the shell by
// reference, so the shell must outlive every use of that function.
Result<std::unique_ptr<X11Platform>> create_platform(Shell& shell, const X11PlatformOptions& options) {
    X11PlatformOptions with_scale = options;
    if (!with_scale.desktop_scale) with_scale.desktop_scale = [&shell] { return shell.desktop_scale(); };
    return create_x11_platform(with_scale);
}

}  // namespace lumeran::x11

namespace lumeran {

std::unique_ptr<ShortcutService> make_x11_shortcut_service(Shell& shell) { return x11::make_shortcut_service(shell); }

}  // namespace lumeran
