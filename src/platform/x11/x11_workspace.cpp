/*
 * Finds the window, process and application in front, and tells whether two windows come from one
 * X client, by reading window properties and asking the XRes extension. The public queries that
 * talk to the server lock the mutex and then use the one shared display connection. The private
 * helpers active_window and client_of run under that lock and do not take it themselves. No answer
 * is kept between calls, so two queries in a row may see different active windows.
 */
#include "platform/x11/x11_workspace.h"

#include <unistd.h>

#include "base/unicode_text.h"

namespace lumeran::x11 {

Result<std::unique_ptr<X11Workspace>> X11Workspace::create() {
    auto display = open_display();
    if (!display) return display.error();
    return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(display).value()));
}

// Asked once here; the later queries choose between XRes and their fallback by this flag. The two
// bases are out-arguments the call requires and are not used afterwards.
X11Workspace::X11Workspace(DisplayPtr display) : display_(std::move(display)) {
    int event_base = 0, error_base = 0;
    has_xres_ = XResQueryExtension(display_.get(), &event_base, &error_base);
}

// Called with the mutex held; std::mutex is not recursive, so locking here would deadlock its
// callers.
std::optional<Window> X11Workspace::active_window() {
    Display* d = display_.get();
    auto property = read_property(d, DefaultRootWindow(d), intern(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!property || property->format != 32 || property->items32.empty()) return std::nullopt;
    const Window window = static_cast<Window>(property->items32.front());
    // A window manager sets the hint to None when no window has the focus, which counts the same
    // as a missing hint.
    if (window == None) return std::nullopt;
    return window;
}

std::optional<int> X11Workspace::frontmost_pid() {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    auto window = active_window();
    if (!window) return std::nullopt;
    // The server knows the pid of a local client for certain; _NET_WM_PID is
    // only what the client says.
    if (has_xres_) {
        XResClientIdSpec query{*window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        // The window may be closed between reading the hint and this query. Xlib's default error
        // handler would end the process, so the request runs inside the trap and its error is
        // tested below.
        ErrorTrap trap(d);
        const int status = XResQueryClientIds(d, 1, &query, &count, &values);
        const int error = trap.finish();
        std::optional<int> pid;
        if (status == Success && error == Success)
            for (long i = 0; i < count; ++i)
                if (pid_t p = XResGetClientPid(&values[i]); p > 0) pid = static_cast<int>(p);
        // Freed before either way out, also when the query failed after filling it.
        if (values) XResClientIdsDestroy(count, values);
        if (pid) return pid;
    }
    // Reached without XRes, or when the server gave no positive pid for the client.
    auto property = read_property(d, *window, intern(d, "_NET_WM_PID"), XA_CARDINAL);
    if (!property || property->format != 32 || property->items32.empty()) return std::nullopt;
    return static_cast<int>(property->items32.front());
}

std::optional<std::string> X11Workspace::frontmost_bundle_id() {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    auto window = active_window();
    if (!window) return std::nullopt;
    // A GTK application's own id is the reverse-DNS name closest to a bundle
    // identifier; else the class half of WM_CLASS. Both are whatever bytes the
    // other client chose, and the identifier goes into log lines: a line
    // break in it would forge lines, so only printable UTF-8 leaves here.
    if (auto id = read_property(d, *window, intern(d, "_GTK_APPLICATION_ID"));
        id && id->format == 8 && !id->bytes.empty())
        return printable_text(std::string_view(reinterpret_cast<const char*>(id->bytes.data()), id->bytes.size()));
    auto wm_class = read_property(d, *window, XA_WM_CLASS, XA_STRING);
    if (!wm_class || wm_class->format != 8 || wm_class->bytes.empty()) return std::nullopt;
    const std::string both(wm_class->bytes.begin(), wm_class->bytes.end());
    // WM_CLASS holds two null-terminated strings, instance then class. "xterm\0XTerm\0" splits at
    // 5 into "xterm" and "XTerm\0", and the second is then cut at its own null. Without any null
    // the whole value is the instance and the class stays empty.
    const std::size_t split = both.find('\0');
    std::string instance = both.substr(0, split);
    std::string klass = split == std::string::npos ? std::string() : both.substr(split + 1);
    if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    if (!klass.empty()) return printable_text(klass);
    if (!instance.empty()) return printable_text(instance);
    return std::nullopt;
}

// Called with the mutex held.
std::optional<XID> X11Workspace::client_of(Window window) {
    // The XID mask asks for the id the server uses for the client itself, so windows made over one
    // connection give equal answers. None means the server could not say.
    Display* d = display_.get();
    XResClientIdSpec query{window, XRES_CLIENT_ID_XID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    ErrorTrap trap(d);
    const int status = XResQueryClientIds(d, 1, &query, &count, &values);
    const int error = trap.finish();
    std::optional<XID> client;
    if (status == Success && error == Success && count > 0) client = values[0].spec.client;
    if (values) XResClientIdsDestroy(count, values);
    return client;
}

bool X11Workspace::belongs_to_front_client(Window window) {
    std::lock_guard lock(mutex_);
    if (!has_xres_) return true;
    auto active = active_window();
    if (!active) return false;
    // With XRes present, a window whose client cannot be found counts as foreign, unlike the case
    // without the extension.
    auto front = client_of(*active), owner = client_of(window);
    return front && owner && *front == *owner;
}

std::optional<std::uint64_t> X11Workspace::front_window() {
    std::lock_guard lock(mutex_);
    return active_window();
}

std::optional<Window> X11Workspace::front_dialog_over(Window window) {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    auto active = active_window();
    // A window that is itself active is not a dialog over itself.
    if (!active || *active == window) return std::nullopt;
    auto parent = read_property(d, *active, XA_WM_TRANSIENT_FOR, XA_WINDOW);
    if (!parent || parent->format != 32 || parent->items32.empty() ||
        static_cast<Window>(parent->items32.front()) != window)
        return std::nullopt;
    // Anybody may name our window as its parent; only the client's own
    // dialog speaks for it.
    if (has_xres_) {
        auto front = client_of(*active), owner = client_of(window);
        if (!front || !owner || *front != *owner) return std::nullopt;
    }
    return active;
}

bool X11Workspace::window_shown(std::uint64_t window) {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    XWindowAttributes attributes{};
    ErrorTrap trap(d);
    const int status = XGetWindowAttributes(d, window, &attributes);
    const int error = trap.finish();
    // XGetWindowAttributes reports failure as zero, the reverse of the XRes calls, where Success
    // is zero. IsViewable also requires the window's ancestors to be mapped, so a mapped window
    // inside an unmapped parent counts as not shown.
    return status != 0 && error == Success && attributes.map_state == IsViewable;
}

bool X11Workspace::same_client(Window a, Window b) {
    std::lock_guard lock(mutex_);
    if (!has_xres_) return true;
    auto first = client_of(a), second = client_of(b);
    return first && second && *first == *second;
}

int X11Workspace::own_pid() { return static_cast<int>(getpid()); }

}  // namespace lumeran::x11
