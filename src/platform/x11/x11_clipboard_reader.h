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

    Read convert(Atom selection, Atom target, std::size_t limit, std::vector<long>* atoms = nullptr);

    Read convert_into(Atom selection, Window window, Atom target, std::size_t limit, std::vector<long>* atoms);

    // The names of the targets the selection's owner offers, each once, in its order.
    std::vector<std::string> target_names(Atom selection);

    // The selection's plain text as UTF-8, from the first of the usual
    // targets its owner converts.
    std::optional<std::string> text(Atom selection);

    Read read_whole(Window window, std::size_t limit, std::vector<long>* atoms);

    Read read_incremental(Window window, std::size_t limit);
};

}  // namespace lumeran::x11
