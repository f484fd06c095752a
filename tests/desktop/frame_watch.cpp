// Watches what the screen shows of one window from the moment a command runs
// (the key press or the tray pick that opens it): a burst of captures of the
// window's place on the root window, as the user sees it, each with the
// window's map state and position, compared with the screen before the
// command, with an earlier picture of the window and with the window's
// settled look at the end of the burst.
//
//   frame_watch TITLE X Y MS PREVIOUS OUT -- COMMAND...
//
// X, Y: where the window's top-left corner belongs. PREVIOUS: a picture
// written by an earlier run's OUT (the last round's look), or "-". OUT: the
// settled look of this run is written there. Captures follow each other at
// most CAPTURE_EVERY apart (a capture through shared memory takes a fraction
// of that); the largest gap is reported. One line per capture goes to
// standard output; the last lines sum up, and the exit status is 0 when every
// capture after the map shows either what lay there before or the settled
// look: never a black window, a blank or half-drawn one, one at another
// place or one with the earlier picture.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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
// The longest time between two captures that the burst aims for, unless
// FRAME_WATCH_EVERY_MS sets another (a long burst keeps many captures).
constexpr double CAPTURE_EVERY_MS = 0.5;
// Captures are compared on every STEP-th pixel of every STEP-th row (the
// inset is even, so the grid starts inside it), which keeps a capture's
// cost well below the time between two.
constexpr int STEP = 2;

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

// Reads the window's place from the root window through one shared-memory
// image, so that a capture costs a copy in the server, not a transfer.
class Grabber {
public:
    Grabber(Display* d, int x, int y) : d_(d), x_(x), y_(y) {
        Window root = DefaultRootWindow(d);
        XWindowAttributes screen;
        XGetWindowAttributes(d, root, &screen);
        // Only the part of the place that lies on the screen can be read.
        x0_ = std::max(0, x), y0_ = std::max(0, y);
        x1_ = std::min(screen.width, x + WIDTH), y1_ = std::min(screen.height, y + HEIGHT);
        if (x1_ <= x0_ || y1_ <= y0_) return;
        image_ = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap,
                                 nullptr, &info_, x1_ - x0_, y1_ - y0_);
        if (!image_) return;
        info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        // Removed now: the segment goes away with the last detach, also on a crash.
        XShmAttach(d, &info_);
        XSync(d, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~Grabber() {
        if (!image_) return;
        XShmDetach(d_, &info_);
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
    }
    bool ok() const { return image_ != nullptr; }

    // One capture into the shared image.
    bool capture() { return image_ && XShmGetImage(d_, DefaultRootWindow(d_), image_, x0_, y0_, AllPlanes); }

    // The last capture, every STEP-th pixel of every STEP-th row (step 1: all).
    Picture picture(int step) const {
        Picture picture;
        picture.rgb.assign(WIDTH * HEIGHT * 3, 0);
        if (!image_) return picture;
        const bool fast = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 && image_->blue_mask == 0xff;
        for (int row = y0_; row < y1_; ++row) {
            if ((row - y_) % step) continue;
            const auto* line =
                reinterpret_cast<const std::uint32_t*>(image_->data + (row - y0_) * image_->bytes_per_line);
            for (int col = x0_; col < x1_; ++col) {
                if ((col - x_) % step) continue;
                auto* out = &picture.rgb[((row - y_) * WIDTH + (col - x_)) * 3];
                const unsigned long pixel = fast ? line[col - x0_] : XGetPixel(image_, col - x0_, row - y0_);
                out[0] = (pixel >> 16) & 0xff;
                out[1] = (pixel >> 8) & 0xff;
                out[2] = pixel & 0xff;
            }
        }
        return picture;
    }

private:
    Display* d_;
    int x_, y_, x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

bool differs(const unsigned char* p, const unsigned char* q) {
    return std::abs(int(p[0]) - int(q[0])) > PIXEL_TOLERANCE || std::abs(int(p[1]) - int(q[1])) > PIXEL_TOLERANCE ||
           std::abs(int(p[2]) - int(q[2])) > PIXEL_TOLERANCE;
}

// Share of the inner pixels that differ, on the grid of the captures.
double difference(const Picture& a, const Picture& b) {
    long differing = 0, total = 0;
    for (int row = INSET; row < HEIGHT - INSET; row += STEP)
        for (int col = INSET; col < WIDTH - INSET; col += STEP) {
            const auto at = (row * WIDTH + col) * 3;
            differing += differs(&a.rgb[at], &b.rgb[at]);
            ++total;
        }
    return double(differing) / double(total);
}

double black_share(const Picture& a) {
    long black = 0, total = 0;
    for (int row = INSET; row < HEIGHT - INSET; row += STEP)
        for (int col = INSET; col < WIDTH - INSET; col += STEP) {
            const auto* p = &a.rgb[(row * WIDTH + col) * 3];
            black += p[0] < 16 && p[1] < 16 && p[2] < 16;
            ++total;
        }
    return double(black) / double(total);
}

// Share of the inner pixels in the green of the marks of inserted text
// (their underline, and their tint on a light card), which nothing else in
// the pop-up shows.
double marks_share(const Picture& a) {
    long green = 0, total = 0;
    for (int row = INSET; row < HEIGHT - INSET; row += STEP)
        for (int col = INSET; col < WIDTH - INSET; col += STEP) {
            const auto* p = &a.rgb[(row * WIDTH + col) * 3];
            green += p[1] > 150 && p[1] - p[0] > 50 && p[1] - p[2] > 25;
            ++total;
        }
    return double(green) / double(total);
}

// The kept pixels of a capture, for the comparison with the settled look:
// a coarser grid, since a long burst keeps all of them.
std::vector<unsigned char> sample(const Picture& a) {
    std::vector<unsigned char> kept;
    for (int row = INSET; row < HEIGHT - INSET; row += 2 * STEP)
        for (int col = INSET; col < WIDTH - INSET; col += 2 * STEP) {
            const auto* p = &a.rgb[(row * WIDTH + col) * 3];
            kept.insert(kept.end(), p, p + 3);
        }
    return kept;
}

double sample_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    long differing = 0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3) differing += differs(&a[i], &b[i]);
    return a.empty() ? 0 : double(differing) / double(a.size() / 3);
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
    double from_before = 0, blackness = 0, from_previous = 1, marks = 0;
    std::vector<unsigned char> kept;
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
    if (!XShmQueryExtension(d)) {
        std::fprintf(stderr, "frame_watch: the display has no shared-memory images\n");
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
    Grabber grabber(d, want_x, want_y);
    if (!grabber.ok()) {
        std::fprintf(stderr, "frame_watch: cannot capture the place %d,%d\n", want_x, want_y);
        return 2;
    }
    grabber.capture();
    const Picture before = grabber.picture(STEP);

    const char* every_text = std::getenv("FRAME_WATCH_EVERY_MS");
    const double every_ms = every_text ? std::max(0.05, std::atof(every_text)) : CAPTURE_EVERY_MS;
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(every_ms));
    const auto start = Clock::now();
    const double start_wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[8], argv + 8);
        _exit(127);
    }
    std::vector<Capture> captures;
    auto next = start;
    while (Clock::now() - start < std::chrono::milliseconds(duration_ms)) {
        std::this_thread::sleep_until(next);
        next = Clock::now() + every;
        Capture capture;
        capture.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes)) capture.mapped = attributes.map_state == IsViewable;
        Window child_window;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &capture.x, &capture.y, &child_window);
        grabber.capture();
        const Picture last = grabber.picture(STEP);
        capture.from_before = difference(last, before);
        capture.blackness = black_share(last);
        if (previous) capture.from_previous = difference(last, *previous);
        capture.marks = marks_share(last);
        capture.kept = sample(last);
        captures.push_back(std::move(capture));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (captures.empty()) return 2;

    const auto& settled = captures.back().kept;
    std::optional<double> first_map, first_shown, first_settled, first_marks;
    int black = 0, misplaced = 0, earlier = 0, shown = 0, unsettled = 0;
    double largest_gap = 0;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        const auto& capture = captures[i];
        if (i > 0) largest_gap = std::max(largest_gap, capture.ms - captures[i - 1].ms);
        const double from_settled = sample_difference(capture.kept, settled);
        // The window's place shows something other than what lay there before.
        const bool visible = capture.mapped && capture.from_before > 0.02;
        std::printf("%8.2f ms mapped=%d at=%d,%d changed=%.3f black=%.3f previous=%.3f settled=%.3f\n", capture.ms,
                    capture.mapped, capture.x, capture.y, capture.from_before, capture.blackness, capture.from_previous,
                    from_settled);
        if (!capture.mapped) continue;
        if (!first_map) first_map = capture.ms;
        if (!first_marks && capture.marks > 0.001) first_marks = capture.ms;
        if (capture.x != want_x || capture.y != want_y) ++misplaced;
        if (!visible) continue;
        ++shown;
        if (!first_shown) first_shown = capture.ms;
        const bool is_settled = from_settled < 0.02;
        if (capture.blackness > 0.2) ++black;
        // Near the earlier picture and not yet the settled look: the last
        // round's content on the screen.
        else if (previous && capture.from_previous < 0.05 && !is_settled)
            ++earlier;
        // Neither what lay there nor the settled look: a blank, half-drawn
        // or otherwise passing picture.
        else if (!is_settled)
            ++unsettled;
        if (!first_settled && is_settled) first_settled = capture.ms;
    }
    if (!write_picture(out_path, grabber.picture(1))) {
        std::fprintf(stderr, "frame_watch: cannot write %s\n", out_path.c_str());
        return 2;
    }
    const bool ok = first_map && first_settled && black == 0 && misplaced == 0 && earlier == 0 && unsettled == 0 &&
                    first_shown == first_settled;
    std::printf(
        "captures %zu, largest gap %.2f ms, mapped at %.2f ms, first shown at %.2f ms, settled look at %.2f ms\n",
        captures.size(), largest_gap, first_map.value_or(-1), first_shown.value_or(-1), first_settled.value_or(-1));
    std::printf("shown %d, black %d, misplaced %d, earlier content %d, unsettled %d\n", shown, black, misplaced,
                earlier, unsettled);
    std::printf("map to the first frame with the new content: %.2f ms\n",
                first_settled && first_map ? *first_settled - *first_map : -1.0);
    std::printf("first frame with the new content: %.2f ms\n", first_settled.value_or(-1));
    std::printf("burst started at %.6f s of the wall clock; first marks at %.2f ms\n", start_wall,
                first_marks.value_or(-1));
    return ok ? 0 : 1;
}
