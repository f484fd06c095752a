#pragma once
// The clipboard's reader: converts a selection into properties of a window
// of its own, with INCR, within a size budget.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_clipboard_common.h"
#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

struct X11Pasteboard::Reader {
    std::mutex mutex;
    DisplayPtr display;
    Atom clipboard = None, primary = None, targets = None, incr = None, property = None, utf8 = None, plain_utf8 = None,
         latin1 = None;

    struct Read {
        PasteboardData::Kind kind = PasteboardData::Kind::none;
        std::string bytes;
        std::size_t size = 0;
    };

    // Bytes as the protocol carries them; 32-bit items as 4 bytes each.
    static void append(std::string& out, int format, const unsigned char* data, unsigned long count);

    // One conversion, given up at the deadline (none) or as soon as it
    // grows past the limit (over_limit).
    Read convert(Atom selection, Atom target, std::size_t limit, SteadyClock::time_point deadline,
                 std::vector<long>* atoms = nullptr);

    Read convert_into(Atom selection, Window window, Atom target, std::size_t limit, SteadyClock::time_point deadline,
                      std::vector<long>* atoms);

    // The names of the targets the selection's owner offers, each once, in
    // its order; at most MAX_TARGETS of them, named in one round trip.
    std::vector<std::string> target_names(Atom selection, SteadyClock::time_point deadline);

    // The selection's plain text as UTF-8, from the first of the usual
    // targets its owner converts. None when the owner does not hand it over
    // by the deadline, or when it is larger than the limit.
    std::optional<std::string> text(Atom selection, std::size_t limit, SteadyClock::time_point deadline);

    Read read_whole(Window window, std::size_t limit, std::vector<long>* atoms);

    Read read_incremental(Window window, std::size_t limit, SteadyClock::time_point deadline);
};

}  // namespace lumeran::x11
