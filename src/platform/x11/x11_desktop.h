#pragma once
// The pointer and the monitors with their work areas, converted to the
// bottom-left form the pop-up placement computes in.

#include <functional>
#include <mutex>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

class X11Desktop : public Desktop {
public:
    // The scale turns the server's device pixels into the points windows are
    // placed in; empty: 1.
    static Result<std::unique_ptr<X11Desktop>> create(std::function<double()> scale = {});

    std::optional<Point> pointer_location() override;
    std::vector<Screen> screens() override;

private:
    X11Desktop(DisplayPtr display, std::function<double()> scale);
    double scale() const;
    // Monitors in root coordinates (top-left form), the primary one first.
    std::vector<Rect> monitors();
    std::optional<Rect> work_area();

    std::mutex mutex_;
    DisplayPtr display_;
    std::function<double()> scale_;
};

// One monitor as the server lists it.
struct MonitorFrame {
    Rect frame;
    bool primary = false;
};

// The frames with the primary monitor's first, the others in the server's
// order. The server of the X.Org code base already lists the primary first;
// nothing in the protocol promises it, and the first screen is the one the
// pop-up falls back to and the one the bottom-left form is measured from.
std::vector<Rect> primary_first(const std::vector<MonitorFrame>& monitors);

// Every coordinate divided by the scale (at least 1).
Rect scaled(const Rect& r, double scale);

// Top-left root coordinates to the bottom-left form: y is measured upward
// from the bottom edge of the primary monitor, whose height is given.
Rect to_bottom_left(const Rect& top_left, double primary_height);
// The overlap of two rectangles; empty (zero size) when they do not meet.
Rect intersect(const Rect& a, const Rect& b);

}  // namespace lumeran::x11
