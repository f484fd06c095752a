// Watches what the screen shows of one window from the moment a command runs
// (the key press or the tray pick that opens it): a burst of captures of the
// window's place, each with the window's map state and position, compared
// with the screen before the command, with an earlier picture of the window
// and with the window's settled look at the end of the burst.
//
//   frame_watch TITLE X Y MS PREVIOUS OUT -- COMMAND...
//
// X, Y: where the window's top-left corner belongs. PREVIOUS: a picture
// written by an earlier run's OUT (the last round's look), or "-". OUT: the
// settled look of this run is written there. One line per capture goes to
// standard output; the last lines sum up, and the exit status is 0 when no
// capture after the map shows the window black, at another place or with
// the earlier picture, and the window's settled look appeared.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shared_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = lumeran::POPUP_WIDTH;
constexpr int HEIGHT = lumeran::POPUP_HEIGHT;
// The edge of the card and its corners are left out of every comparison:
// they blend with whatever lies below the window.
constexpr int INSET = 14;
// Channels that differ by more than this count as a different pixel.
constexpr int PIXEL_TOLERANCE = 40;

struct Picture {
    std::vector<unsigned char> rgb;  // WIDTH × HEIGHT × 3
};

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
    Atom atom = XInternAtom(d, name, True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    if (atom == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 1024, False, utf8, &type, &format, &count, &after, &data) != Success || !data)
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

// The application's window of that title and the pop-up's size; GTK's
// small leader window carries the same name.
Window find_window(Display* d, Window under, const std::string& title) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        auto name = text_property(d, children[i], "_NET_WM_NAME");
        if (name && *name == title && XGetWindowAttributes(d, children[i], &attributes) && attributes.width == WIDTH &&
            attributes.height == HEIGHT)
            found = children[i];
        else
            found = find_window(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

Picture grab(Display* d, int x, int y) {
    Picture picture;
    picture.rgb.assign(WIDTH * HEIGHT * 3, 0);
    Window root = DefaultRootWindow(d);
    XWindowAttributes screen;
    XGetWindowAttributes(d, root, &screen);
    // Only the part of the place that lies on the screen can be read.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(screen.width, x + WIDTH), y1 = std::min(screen.height, y + HEIGHT);
    if (x1 <= x0 || y1 <= y0) return picture;
    XImage* image = XGetImage(d, root, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!image) return picture;
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            const unsigned long pixel = XGetPixel(image, col - x0, row - y0);
            auto* out = &picture.rgb[((row - y) * WIDTH + (col - x)) * 3];
            out[0] = (pixel >> 16) & 0xff;
            out[1] = (pixel >> 8) & 0xff;
            out[2] = pixel & 0xff;
        }
    XDestroyImage(image);
    return picture;
}

// Share of the inner pixels that differ.
double difference(const Picture& a, const Picture& b) {
    long differing = 0, total = 0;
    for (int row = INSET; row < HEIGHT - INSET; ++row)
        for (int col = INSET; col < WIDTH - INSET; ++col) {
            const auto* p = &a.rgb[(row * WIDTH + col) * 3];
            const auto* q = &b.rgb[(row * WIDTH + col) * 3];
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(p[c]) - int(q[c])) > PIXEL_TOLERANCE;
            differing += differs;
            ++total;
        }
    return double(differing) / double(total);
}

double black_share(const Picture& a) {
    long black = 0, total = 0;
    for (int row = INSET; row < HEIGHT - INSET; ++row)
        for (int col = INSET; col < WIDTH - INSET; ++col) {
            const auto* p = &a.rgb[(row * WIDTH + col) * 3];
            black += p[0] < 16 && p[1] < 16 && p[2] < 16;
            ++total;
        }
    return double(black) / double(total);
}

bool write_picture(const std::string& path, const Picture& picture) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << WIDTH << ' ' << HEIGHT << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    return bool(out);
}

std::optional<Picture> read_picture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    if (magic != "P6" || width != WIDTH || height != HEIGHT || depth != 255) return std::nullopt;
    Picture picture;
    picture.rgb.resize(WIDTH * HEIGHT * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    if (!in) return std::nullopt;
    return picture;
}

struct Capture {
    double ms = 0;
    bool mapped = false;
    int x = 0, y = 0;
    Picture picture;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9 || std::strcmp(argv[7], "--") != 0) {
        std::fprintf(stderr, "usage: frame_watch TITLE X Y MS PREVIOUS OUT -- COMMAND...\n");
        return 2;
    }
    const std::string title = argv[1];
    const int want_x = std::atoi(argv[2]), want_y = std::atoi(argv[3]);
    const int duration_ms = std::atoi(argv[4]);
    const std::string previous_path = argv[5], out_path = argv[6];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "frame_watch: no display\n");
        return 2;
    }
    const Window window = find_window(d, DefaultRootWindow(d), title);
    if (!window) {
        std::fprintf(stderr, "frame_watch: no window titled %s\n", title.c_str());
        return 2;
    }
    std::optional<Picture> previous;
    if (previous_path != "-") {
        previous = read_picture(previous_path);
        if (!previous) {
            std::fprintf(stderr, "frame_watch: cannot read %s\n", previous_path.c_str());
            return 2;
        }
    }
    const Picture before = grab(d, want_x, want_y);

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[8], argv + 8);
        _exit(127);
    }
    std::vector<Capture> captures;
    while (Clock::now() - start < std::chrono::milliseconds(duration_ms)) {
        Capture capture;
        capture.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes)) capture.mapped = attributes.map_state == IsViewable;
        Window child_window;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &capture.x, &capture.y, &child_window);
        capture.picture = grab(d, want_x, want_y);
        captures.push_back(std::move(capture));
        usleep(4000);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (captures.empty()) return 2;

    const Picture& settled = captures.back().picture;
    std::optional<double> first_map, first_shown, first_settled;
    int black = 0, misplaced = 0, earlier = 0, shown = 0;
    for (const auto& capture : captures) {
        const double from_before = difference(capture.picture, before);
        const double from_settled = difference(capture.picture, settled);
        const double blackness = black_share(capture.picture);
        const double from_previous = previous ? difference(capture.picture, *previous) : 1.0;
        // The window's place shows something other than what lay there before.
        const bool visible = capture.mapped && from_before > 0.02;
        std::printf("%8.1f ms mapped=%d at=%d,%d changed=%.3f black=%.3f previous=%.3f settled=%.3f\n", capture.ms,
                    capture.mapped, capture.x, capture.y, from_before, blackness, from_previous, from_settled);
        if (!capture.mapped) continue;
        if (!first_map) first_map = capture.ms;
        if (capture.x != want_x || capture.y != want_y) ++misplaced;
        if (!visible) continue;
        ++shown;
        if (!first_shown) first_shown = capture.ms;
        if (blackness > 0.2) ++black;
        // Near the earlier picture and not yet the settled look: the last
        // round's content on the screen.
        if (previous && from_previous < 0.05 && from_settled > 0.05) ++earlier;
        if (!first_settled && from_settled < 0.02) first_settled = capture.ms;
    }
    if (!write_picture(out_path, settled)) {
        std::fprintf(stderr, "frame_watch: cannot write %s\n", out_path.c_str());
        return 2;
    }
    const bool ok =
        first_map && first_settled && black == 0 && misplaced == 0 && earlier == 0 && first_shown == first_settled;
    std::printf("captures %zu, mapped at %.1f ms, first shown at %.1f ms, settled look at %.1f ms\n", captures.size(),
                first_map.value_or(-1), first_shown.value_or(-1), first_settled.value_or(-1));
    std::printf("shown %d, black %d, misplaced %d, earlier content %d\n", shown, black, misplaced, earlier);
    std::printf("first frame with the new content: %.1f ms\n", first_settled.value_or(-1));
    return ok ? 0 : 1;
}
