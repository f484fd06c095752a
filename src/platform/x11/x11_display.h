#pragma once
// Connections to the X server, each owned by one primitive, and the trap
// that turns the errors of a few requests into values.

#include "platform/x11/x11_xlib.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lumeran::x11 {

// XInitThreads, once per process; must come before any other Xlib call of the
// process, GTK's included.
void init_threads();

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to $DISPLAY whose errors never reach the process-wide
// handler (GDK's or Xlib's default, which would end the process): they are
// kept for the trap of that connection, or dropped.
Result<DisplayPtr> open_display();

// Catches the errors of the requests made on one connection between its
// construction and finish(). The caller serialises the connection's use.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to have handled every request so far; the code of
    // the first error (Success when none).
    int finish();

private:
    Display* display_;
    bool finished_ = false;
};

Atom intern(Display* display, const char* name);
std::string atom_name(Display* display, Atom atom);

// One whole property, or none when the window or property is missing; errors trapped.
struct Property {
    Atom type = None;
    int format = 0;
    // Items as the protocol carries them: bytes for format 8, 16- or 32-bit
    // units for the others (Xlib hands those out as shorts and longs).
    std::vector<unsigned char> bytes;
    std::vector<long> items32;
};
std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type = AnyPropertyType);

}  // namespace lumeran::x11
