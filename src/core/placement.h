#pragma once
// Where the pop-up goes: next to the pointer, inside the visible area of the
// pointer's screen. A pure function over the bottom-left desktop form.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace lumeran {

struct PopupPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;  // top-left desktop coordinates, y downward
    bool operator==(const PopupPosition&) const = default;
};

// The pop-up's top-left corner for the pointer and screen list; none when
// there are no screens.
std::optional<PopupPosition> place_popup(Point pointer, const std::vector<Screen>& screens);

// Truncates toward zero; NaN gives 0; values outside the 32-bit range give the nearest bound.
std::int32_t saturating_int32(double value);

}  // namespace lumeran
