#pragma once
// What the clipboard's owner and reader share: event waits on a connection
// of their own, the protocol's time limits and the size of one piece.

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/x11/x11_clipboard.h"

namespace lumeran::x11 {

using SteadyClock = std::chrono::steady_clock;

// A change of one property on one window, for the event predicates below;
// new_value_only leaves out deletions.
struct PropertyMatch {
    Window window;
    Atom atom;
    bool new_value_only;
};

inline Bool is_property_notice(Display*, XEvent* e, XPointer arg) {
    const auto* m = reinterpret_cast<const PropertyMatch*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom &&
           (!m->new_value_only || e->xproperty.state == PropertyNewValue);
}

// How long a reader waits for the owner's answer, and for each INCR piece.
inline constexpr auto READ_STEP_TIMEOUT = std::chrono::milliseconds(1000);
// The longest one conversion may take as a whole, however steadily its
// owner answers, and a snapshot's reading of all its representations: an
// owner that sends a byte now and then must not hold a capture for minutes.
inline constexpr auto CONVERSION_LIMIT = std::chrono::seconds(3);
// The most bytes a text read of ours takes, as much as a snapshot may hold.
inline constexpr std::size_t TEXT_READ_LIMIT_BYTES = 31'457'280;
// The most targets a reader takes from a TARGETS list; no application
// offers nearly as many, and a list of a million must not cost a million
// round trips.
inline constexpr std::size_t MAX_TARGETS = 1024;
// An INCR transfer whose requestor stops taking pieces is given up.
inline constexpr auto TRANSFER_IDLE_LIMIT = std::chrono::seconds(5);
// How long the process waits at exit for a clipboard manager to take our contents.
inline constexpr auto HANDOVER_LIMIT = std::chrono::milliseconds(1000);

inline constexpr const char* TRANSIENT_TYPE = "org.nspasteboard.TransientType";
inline constexpr const char* PASSWORD_HINT_TYPE = "x-kde-passwordManagerHint";

// Waits for an event the predicate accepts, up to the deadline; other events
// stay queued.
inline bool wait_for_event(Display* d, XEvent& out, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg,
                           SteadyClock::time_point deadline) {
    for (;;) {
        if (XCheckIfEvent(d, &out, predicate, arg)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

inline std::size_t max_chunk_bytes(Display* d) {
    long units = XExtendedMaxRequestSize(d);
    if (units == 0) units = XMaxRequestSize(d);
    const std::size_t request_limit = static_cast<std::size_t>(units) * 4 - 1024;
    return std::min(INCR_THRESHOLD_BYTES, request_limit);
}

}  // namespace lumeran::x11
