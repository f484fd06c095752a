#include "platform/x11/x11_display.h"

#include <map>
#include <mutex>

// For xError, the raw error an extension hook receives; it also defines
// min and max as macros, which nothing here wants.
#define Status int
#include <X11/Xlibint.h>
#undef Status
#undef min
#undef max

namespace lumeran::x11 {

namespace {

// Per connection: whether a trap is open and the first error it caught.
struct TrapState {
    bool open = false;
    int first_error = Success;
};

std::mutex& traps_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<Display*, TrapState>& traps() {
    static std::map<Display*, TrapState> states;
    return states;
}

// Xlib asks a connection's extension hooks before the process-wide handler;
// a hook that answers nonzero keeps the error from it. This keeps our
// connections' errors away from whichever handler GDK or anybody installed.
int on_error(Display* display, xError* error, XExtCodes*, int*) {
    std::lock_guard lock(traps_mutex());
    auto it = traps().find(display);
    if (it != traps().end() && it->second.open && it->second.first_error == Success)
        it->second.first_error = error->errorCode;
    return 1;
}

}  // namespace

void init_threads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

void DisplayCloser::operator()(Display* display) const {
    {
        std::lock_guard lock(traps_mutex());
        traps().erase(display);
    }
    XCloseDisplay(display);
}

Result<DisplayPtr> open_display() {
    init_threads();
    Display* raw = XOpenDisplay(nullptr);
    if (!raw) return Error{"cannot open the X display"};
    DisplayPtr display(raw);
    {
        std::lock_guard lock(traps_mutex());
        traps()[raw] = {};
    }
    XExtCodes* codes = XAddExtension(raw);
    if (!codes) return Error{"cannot hook the X error handling"};
    XESetError(raw, codes->extension, on_error);
    return display;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // errors of earlier requests are not ours
    std::lock_guard lock(traps_mutex());
    traps()[display_] = {true, Success};
}

ErrorTrap::~ErrorTrap() {
    if (!finished_) (void)finish();
}

int ErrorTrap::finish() {
    XSync(display_, False);
    finished_ = true;
    std::lock_guard lock(traps_mutex());
    TrapState& state = traps()[display_];
    const int code = state.first_error;
    state = {};
    return code;
}

Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::string atom_name(Display* display, Atom atom) {
    if (atom == None) return {};
    ErrorTrap trap(display);
    char* name = XGetAtomName(display, atom);
    (void)trap.finish();
    if (!name) return {};
    std::string out(name);
    XFree(name);
    return out;
}

std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type) {
    ErrorTrap trap(display);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, False, type, &actual_type, &format,
                                          &count, &after, &data);
    const int error = trap.finish();
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (status != Success || error != Success || actual_type == None) return std::nullopt;
    Property out;
    out.type = actual_type;
    out.format = format;
    if (format == 8) {
        out.bytes.assign(data, data + count);
    } else if (format == 16) {
        const short* items = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < count; ++i) out.items32.push_back(static_cast<unsigned short>(items[i]));
    } else if (format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        out.items32.assign(items, items + count);
    }
    return out;
}

}  // namespace lumeran::x11
