#pragma once
// The front application from the window manager's hints: _NET_ACTIVE_WINDOW,
// then the client's pid and its class as the bundle identifier.

#include <mutex>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

class X11Workspace : public Workspace {
public:
    static Result<std::unique_ptr<X11Workspace>> create();

    std::optional<int> frontmost_pid() override;
    std::optional<std::string> frontmost_bundle_id() override;
    int own_pid() override;

    // Whether the window belongs to the X client of the active window (true
    // when the server cannot tell, as without the XRes extension).
    bool belongs_to_front_client(Window window);

    // The active window, if there is one.
    std::optional<std::uint64_t> front_window() override;
    // The active window when it is a dialog that the client of `window` has
    // put up over it (transient for it, same X client); none otherwise.
    std::optional<Window> front_dialog_over(Window window);
    // Whether the window still exists and is shown.
    bool window_shown(std::uint64_t window) override;
    // Whether both windows belong to one X client (true when the server
    // cannot tell, as without the XRes extension).
    bool same_client(Window a, Window b);

private:
    explicit X11Workspace(DisplayPtr display);
    std::optional<Window> active_window();
    std::optional<XID> client_of(Window window);

    std::mutex mutex_;
    DisplayPtr display_;
    bool has_xres_ = false;
};

}  // namespace lumeran::x11
