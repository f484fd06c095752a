/*
 * Answers where the pointer is and how the monitors lie by asking the X server anew on each call.
 * Both public queries lock the one mutex for the shared connection and then call private helpers
 * that take no lock themselves; it is not recursive, so a helper that locked it would deadlock.
 * Geometry stays in root device pixels, y downward, until the last step, which first flips it
 * about the primary monitor's height and then divides by the scale.
 */
#include "platform/x11/x11_desktop.h"

#include <algorithm>

namespace lumeran::x11 {

// The rectangle's bottom edge becomes its origin. With a primary height of 1080, a bar at y 0 and
// 40 high lands at 1040, and a monitor at y 1080 and 900 high lands at -900.
Rect to_bottom_left(const Rect& r, double primary_height) {
    return {r.x, primary_height - (r.y + r.height), r.width, r.height};
}

Rect intersect(const Rect& a, const Rect& b) {
    const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that only share an edge count as apart, so side-by-side monitors do not overlap.
    if (right <= left || bottom <= top) return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

std::vector<Rect> primary_first(const std::vector<MonitorFrame>& monitors) {
    std::vector<Rect> out;
    out.reserve(monitors.size());
    for (const auto& monitor : monitors) {
        // With no monitor marked, the server's first one stays in front and serves as the primary.
        if (monitor.primary)
            out.insert(out.begin(), monitor.frame);
        else
            out.push_back(monitor.frame);
    }
    return out;
}

Rect scaled(const Rect& r, double scale) {
    // Written as a negation so that NaN also leaves the rectangle unchanged.
    if (!(scale > 1)) return r;
    return {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
}

Result<std::unique_ptr<X11Desktop>> X11Desktop::create(std::function<double()> scale) {
    auto display = open_display();
    if (!display) return display.error();
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(display).value(), std::move(scale)));
}

X11Desktop::X11Desktop(DisplayPtr display, std::function<double()> scale)
    : display_(std::move(display)), scale_(std::move(scale)) {}

double X11Desktop::scale() const {
    const double value = scale_ ? scale_() : 1.0;
    return value > 1 ? value : 1.0;
}

std::vector<Rect> X11Desktop::monitors() {
    Display* d = display_.get();
    std::vector<MonitorFrame> listed;
    int count = 0;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        for (int i = 0; i < count; ++i)
            listed.push_back({{double(info[i].x), double(info[i].y), double(info[i].width), double(info[i].height)},
                              info[i].primary != 0});
        if (info) XRRFreeMonitors(info);
    }
    std::vector<Rect> out = primary_first(listed);
    // Covers a server without RandR or with no active monitor. Callers take front() unchecked, so
    // the list must not be empty.
    if (out.empty()) {
        const int screen = DefaultScreen(d);
        out.push_back({0, 0, double(DisplayWidth(d, screen)), double(DisplayHeight(d, screen))});
    }
    return out;
}

std::optional<Rect> X11Desktop::work_area() {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    auto area = read_property(d, root, intern(d, "_NET_WORKAREA"), XA_CARDINAL);
    if (!area || area->format != 32 || area->items32.size() < 4) return std::nullopt;
    std::size_t desktop = 0;
    if (auto current = read_property(d, root, intern(d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
        current && current->format == 32 && !current->items32.empty())
        desktop = static_cast<std::size_t>(current->items32.front());
    // Each desktop has four values: desktop 2 needs items 8 to 11. When the list is too short for
    // that, the first desktop's area stands in.
    if (4 * desktop + 3 >= area->items32.size()) desktop = 0;
    const auto& v = area->items32;
    return Rect{double(v[4 * desktop]), double(v[4 * desktop + 1]), double(v[4 * desktop + 2]),
                double(v[4 * desktop + 3])};
}

std::optional<Point> X11Desktop::pointer_location() {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;  // the pointer is on another screen of the display
    const double primary_height = monitors().front().height;
    const double factor = scale();
    return Point{double(root_x) / factor, (primary_height - double(root_y)) / factor};
}

std::vector<Screen> X11Desktop::screens() {
    std::lock_guard lock(mutex_);
    const auto frames = monitors();
    const auto area = work_area();
    const double primary_height = frames.front().height;
    std::vector<Screen> out;
    for (const auto& frame : frames) {
        Rect visible = frame;
        if (area) {
            Rect overlap = intersect(frame, *area);
            // A work area that misses this monitor (one that spans only the
            // primary, say) leaves the monitor whole.
            if (overlap.width > 0 && overlap.height > 0) visible = overlap;
        }
        // The flip comes before the scaling because the primary height is in device pixels too.
        out.push_back({scaled(to_bottom_left(frame, primary_height), scale()),
                       scaled(to_bottom_left(visible, primary_height), scale())});
    }
    return out;
}

}  // namespace lumeran::x11
