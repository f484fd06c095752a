// A clipboard owner that works against its readers, for the tests of the
// bounded copy path. It maps a window of its own, which the window manager
// makes the front window, and takes CLIPBOARD either at once ("at-start")
// or when Control+C reaches that window ("on-copy"), as an application's
// copy key would. What it then serves depends on the mode:
//   huge      an honest INCR transfer of 500 MiB, made up piece by piece
//   endless   an INCR transfer announced as 1,000 bytes that never ends
//   slow      an INCR transfer announced as 100 bytes, one byte every 0.9 s
//   stalled   an INCR transfer announced as 100 bytes whose first piece never comes
//   silent    takes the clipboard and never answers a request
//   flood     a TARGETS list of 1,000,000 atoms, and a short text
// It prints "ready" once its window is mapped (and, at start, once it owns
// the clipboard), "owner" each time it takes the clipboard, and runs until
// it is killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t PIECE_BYTES = 256 * 1024;
constexpr std::size_t HUGE_BYTES = 500u * 1024 * 1024;
constexpr std::size_t FLOOD_ATOMS = 1'000'000;

struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::size_t sent = 0;
    bool waiting_for_delete = true;
    Clock::time_point next_at{};  // slow mode: when the next byte may go
};

Display* display = nullptr;
Window window = None;
Atom clipboard, targets, utf8, incr, timestamp;
std::string mode;
std::vector<Transfer> transfers;
Time owned_since = CurrentTime;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void take_clipboard(Time time) {
    XSetSelectionOwner(display, clipboard, window, time);
    owned_since = time;
    XFlush(display);
    say("owner");
}

void notify(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

void put(Window w, Atom property, Atom type, int format, const void* data, int count) {
    XChangeProperty(display, w, property, type, format, PropModeReplace, static_cast<const unsigned char*>(data),
                    count);
}

void answer(const XSelectionRequestEvent& request) {
    if (mode == "silent") return;
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
        std::vector<long> list{static_cast<long>(targets), static_cast<long>(utf8)};
        if (mode == "flood") {
            // Real atoms, so that every name can be asked for.
            std::vector<long> junk;
            for (int i = 0; i < 512; ++i)
                junk.push_back(static_cast<long>(XInternAtom(display, ("flood-" + std::to_string(i)).c_str(), False)));
            while (list.size() < FLOOD_ATOMS) list.push_back(junk[list.size() % junk.size()]);
        }
        put(request.requestor, property, XA_ATOM, 32, list.data(), static_cast<int>(list.size()));
        notify(request, property);
        return;
    }
    if (request.target != utf8) {
        notify(request, None);
        return;
    }
    if (mode == "flood") {
        const std::string text = "flooded text";
        put(request.requestor, property, utf8, 8, text.data(), static_cast<int>(text.size()));
        notify(request, property);
        return;
    }
    // Every other mode answers with INCR.
    long announced = 0;
    if (mode == "huge") announced = static_cast<long>(HUGE_BYTES);
    if (mode == "endless") announced = 1000;
    if (mode == "slow" || mode == "stalled") announced = 100;
    XSelectInput(display, request.requestor, PropertyChangeMask);
    put(request.requestor, property, incr, 32, &announced, 1);
    transfers.push_back({request.requestor, property, utf8, 0, true, Clock::now()});
    notify(request, property);
}

// The requestor took the last piece (deleted the property): the next one.
void send_piece(Transfer& t) {
    std::string piece;
    if (mode == "slow") {
        piece = "x";
    } else {
        std::size_t size = PIECE_BYTES;
        // The piece of zero bytes after the last one ends an honest transfer.
        if (mode == "huge") size = std::min(PIECE_BYTES, HUGE_BYTES - t.sent);
        piece.assign(size, 'a' + static_cast<char>(t.sent / PIECE_BYTES % 26));
    }
    put(t.requestor, t.property, t.type, 8, piece.data(), static_cast<int>(piece.size()));
    XFlush(display);
    t.sent += piece.size();
    t.waiting_for_delete = true;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s huge|endless|slow|stalled|silent|flood at-start|on-copy\n", argv[0]);
        return 2;
    }
    mode = argv[1];
    const bool at_start = std::strcmp(argv[2], "at-start") == 0;
    display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSetErrorHandler(ignore_errors);  // a requestor that went away is no error of ours
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    targets = XInternAtom(display, "TARGETS", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    incr = XInternAtom(display, "INCR", False);
    timestamp = XInternAtom(display, "TIMESTAMP", False);

    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 120, 0, 0, 0xFFFFFF);
    XClassHint hint{const_cast<char*>("hostile-owner"), const_cast<char*>("Hostile-owner")};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "hostile owner");
    const long pid = getpid();
    put(window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, &pid, 1);
    XSelectInput(display, window, KeyPressMask | PropertyChangeMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    if (at_start) {
        // A server time for the ownership, from a change of our own property.
        put(window, XA_WM_NAME, XA_STRING, 8, "hostile owner", 13);
        XEvent event;
        do XNextEvent(display, &event);
        while (event.type != PropertyNotify);
        take_clipboard(event.xproperty.time);
    }
    say("ready");

    const KeyCode c_key = XKeysymToKeycode(display, XK_c);
    for (;;) {
        int timeout_ms = -1;
        const auto now = Clock::now();
        for (const auto& t : transfers)
            if (!t.waiting_for_delete) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.next_at - now).count();
                timeout_ms = static_cast<int>(std::max<long long>(0, left));
            }
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, timeout_ms);
        }
        for (auto& t : transfers)
            if (!t.waiting_for_delete && Clock::now() >= t.next_at) send_piece(t);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && !at_start && event.xkey.keycode == c_key &&
                (event.xkey.state & ControlMask)) {
                take_clipboard(event.xkey.time);
            } else if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                for (auto& t : transfers)
                    if (t.requestor == event.xproperty.window && t.property == event.xproperty.atom &&
                        t.waiting_for_delete && mode != "stalled") {
                        t.waiting_for_delete = false;
                        t.next_at = Clock::now() +
                                    (mode == "slow" ? std::chrono::milliseconds(900) : std::chrono::milliseconds(0));
                    }
            } else if (event.type == SelectionClear) {
                transfers.clear();
            }
        }
    }
}
