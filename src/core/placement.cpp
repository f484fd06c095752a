/*
 * Turns a pointer position measured upward from the bottom left into a pop-up corner measured
 * downward from the top left. The pointer selects a screen, the first screen's height flips the y
 * axis, and the corner is then offset from the pointer and held inside the visible area.
 */
#include "core/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/windows.h"

namespace lumeran {

std::int32_t saturating_int32(double value) {
    if (std::isnan(value)) return 0;
    // Bounds are tested before the cast, because converting an out-of-range double to an integer
    // is undefined behaviour.
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

namespace {

bool contains(const Rect& frame, Point p) {
    // All four bounds inclusive; any comparison with NaN fails.
    return frame.x <= p.x && p.x <= frame.x + frame.width && frame.y <= p.y && p.y <= frame.y + frame.height;
}

// Sums are made in 64 bits and saturated back, so extreme screens cannot wrap.
std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<PopupPosition> place_popup(Point m, const std::vector<Screen>& screens) {
    if (screens.empty()) return std::nullopt;
    const double h0 = screens.front().frame.height;
    const Screen* chosen = &screens.front();
    // The first match wins, so a pointer on an edge two screens share takes the earlier one; with
    // no match the first screen stays chosen.
    for (const auto& screen : screens)
        if (contains(screen.frame, m)) {
            chosen = &screen;
            break;
        }
    const Rect& v = chosen->visible_frame;

    const std::int64_t mx = saturating_int32(m.x);
    const std::int64_t pointer_top = saturating_int32(h0 - m.y);
    const std::int64_t vx = saturating_int32(v.x);
    const std::int64_t vw = saturating_int32(v.width);
    const std::int64_t vh = saturating_int32(v.height);
    // With h0 1080 and a visible frame at y 0, height 1055, the top is 25.
    const std::int64_t visible_top = saturating_int32(h0 - (v.y + v.height));

    // The outer max lets the left edge win when the visible area is narrower than the pop-up.
    const std::int64_t x = std::max(vx, std::min(mx + POPUP_OFFSET, vx + vw - POPUP_WIDTH));
    const std::int64_t below_or_above = POPUP_HEIGHT + POPUP_OFFSET;
    // An exact fit still goes below.
    const std::int64_t y0 =
        pointer_top + below_or_above <= visible_top + vh ? pointer_top + POPUP_OFFSET : pointer_top - below_or_above;
    const std::int64_t y = std::max(visible_top, std::min(y0, visible_top + vh - POPUP_HEIGHT));
    return PopupPosition{clamp32(x), clamp32(y)};
}

}  // namespace lumeran
