// How long the road from the shortcut's key press to the pop-up request
// takes on X11, through the accessibility read and through the copy
// fallback, next to the bare primitives those paths stand on (the floors):
// one AT-SPI read, and one clipboard round trip (snapshot, Control+C, the
// wait for the change, the read, the restore). Beside them the paste-back's
// own steps without its fixed pauses: snapshot, the transient write,
// Control+V until the window shows the text, the restore. Then the same two
// round trips in real terminals, whose keys differ: xterm (PRIMARY and
// Shift+Insert) and xfce4-terminal (Control+Shift+C and V). Needs a display with a window
// manager and a session bus: run it through tests/platform/x11/run_x11_tests.sh.
//
//   capture_bench [rounds]

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_shell.h"
#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "capture/pasteboard.h"
#include "platform/x11/x11_platform.h"
#include "capture/poll_wait.h"
#include "capture/selection.h"
#include "capture/shortcut.h"
#include "core/windows.h"
#include "platform/x11/x11_fixture.h"

extern char** environ;

using namespace lumeran;
using SteadyClock = std::chrono::steady_clock;
namespace fakes = lumeran::testing;
namespace xt = lumeran::x11::testing;

namespace {

// The fake shell, noting when the pop-up is asked for.
class TimingShell : public fakes::FakeShell {
public:
    Status emit_event(std::string_view name, std::string payload_json) override {
        if (name == POPUP_OPEN_EVENT) {
            popup_at = SteadyClock::now().time_since_epoch().count();
            popup_payload_ok = payload_json.find("\"grabbed\"") != std::string::npos;
        }
        return FakeShell::emit_event(name, std::move(payload_json));
    }
    std::atomic<SteadyClock::rep> popup_at{0};
    std::atomic<bool> popup_payload_ok{false};
};

struct Stats {
    double median = 0, p90 = 0, min = 0;
    std::size_t n = 0;
};

Stats stats_of(std::vector<double> ms) {
    Stats s;
    s.n = ms.size();
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.median = ms[ms.size() / 2];
    s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    s.min = ms.front();
    return s;
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Shift+Super+Space pressed and released the way a keyboard sends it; the
// time of the key press is taken as the server gets it.
SteadyClock::time_point press_default_shortcut(Display* d) {
    const unsigned int shift = XKeysymToKeycode(d, XK_Shift_L), super = XKeysymToKeycode(d, XK_Super_L),
                       space = XKeysymToKeycode(d, XK_space);
    XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, super, True, CurrentTime);
    XSync(d, False);
    const auto pressed = SteadyClock::now();
    XTestFakeKeyEvent(d, space, True, CurrentTime);
    XSync(d, False);
    XTestFakeKeyEvent(d, space, False, CurrentTime);
    XTestFakeKeyEvent(d, super, False, CurrentTime);
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    return pressed;
}

struct Bench {
    TimingShell shell;
    fakes::TempDir home;
    fakes::FakeTimers timers;
    StoreRegistry stores{timers};
    std::unique_ptr<X11Platform> platform;
    std::unique_ptr<ShortcutService> shortcuts;
    AppHandle app;
    Display* keys = nullptr;
    SteadyClock::time_point handler_at;  // main thread only
    std::vector<double> to_handler;      // press to the handler on the main thread

    bool init() {
        shell.data_dir = home.path() / "data";
        shell.log_dir = home.path() / "logs";
        shell.add_window(POPUP_LABEL);
        shell.add_window(SETTINGS_LABEL);
        auto created = create_x11_platform({.atspi_reader = LUMERAN_ATSPI_READER_PATH});
        if (!created) {
            std::fprintf(stderr, "capture_bench: %s\n", created.error().text.c_str());
            return false;
        }
        platform = std::move(created).value();
        shortcuts = make_x11_shortcut_service(shell);
        app = std::make_shared<App>(
            App{shell, *shortcuts, platform->platform(), stores, std::make_shared<RewriteState>()});
        std::weak_ptr<App> weak = app;
        shortcuts->set_handler([this, weak](const Shortcut& s, ShortcutState state) {
            if (state == ShortcutState::pressed) handler_at = SteadyClock::now();
            if (auto strong = weak.lock()) on_shortcut(strong, s, state);
        });
        if (auto registered = shortcuts->register_shortcut(DEFAULT_SHORTCUT); !registered) {
            std::fprintf(stderr, "capture_bench: %s\n", registered.error().text.c_str());
            return false;
        }
        keys = XOpenDisplay(nullptr);
        return keys != nullptr;
    }

    // One press of the shortcut to the pop-up request; none when it never came.
    std::optional<double> one_press() {
        shell.popup_at = 0;
        shell.popup_payload_ok = false;
        const auto pressed = press_default_shortcut(keys);
        // The main thread is served at once, as a main loop would: a slower
        // drain would count its own latency into the road.
        const auto give_up = SteadyClock::now() + std::chrono::seconds(10);
        bool arrived = false;
        while (!(arrived = shell.popup_at.load() != 0) && SteadyClock::now() < give_up) {
            shell.drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        shell.drain();
        shell.events.clear();
        (void)shell.take_log();
        if (!arrived || !shell.popup_payload_ok) return std::nullopt;
        const SteadyClock::time_point at{SteadyClock::duration{shell.popup_at.load()}};
        to_handler.push_back(ms_between(pressed, handler_at));
        return ms_between(pressed, at);
    }
};

void print_row(const char* what, const Stats& s) {
    std::printf("  %-44s n=%-3zu median %8.2f ms   p90 %8.2f ms   min %8.2f ms\n", what, s.n, s.median, s.p90, s.min);
}

void print_ratio(const char* what, const Stats& path, const Stats& floor) {
    if (floor.median <= 0) {
        std::printf("  %-44s (no floor)\n", what);
        return;
    }
    std::printf("  %-44s %.1fx (median over median)\n", what, path.median / floor.median);
}

// A program for the terminal: prints a line to select and copies what it
// reads to a file, so that a paste can be seen arriving.
constexpr const char* TERMINAL_PROGRAM = R"(
import os, sys, tty
tty.setcbreak(0)
sys.stdout.write("select this line\n")
sys.stdout.flush()
with open(sys.argv[1] + "/typed", "ab", buffering=0) as typed:
    open(sys.argv[1] + "/ready", "w").close()
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        typed.write(data)
)";

// The copy fallback's own steps once, without the shortcut, the thread or
// the pop-up: the clipboard saved, the copy key, the wait for the change, the
// text read and the clipboard put back.
std::optional<std::string> copy_once(Platform& platform) {
    PasteboardSnapshot snapshot = snapshot_pasteboard(platform);
    const auto c0 = platform.pasteboard.change_count();
    post_command_key(platform, KEY_C);
    const bool changed =
        poll_until(platform.clock, COPY_WAIT_LIMIT_MS, [&] { return platform.pasteboard.change_count() != c0; });
    auto text = changed ? platform.pasteboard.read_text(SNAPSHOT_LIMIT_BYTES) : std::nullopt;
    if (changed) restore_pasteboard(platform, snapshot);
    return text;
}

struct TerminalRounds {
    std::vector<double> copy, paste;
};

// Copy and paste round trips in one terminal; empty when it cannot be started.
TerminalRounds terminal_rounds(Platform& platform, std::vector<std::string> command, const std::string& bundle_id,
                               int click_y, int rounds) {
    TerminalRounds out;
    const auto folder = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        std::FILE* f = std::fopen((folder / "program.py").c_str(), "w");
        std::fputs(TERMINAL_PROGRAM, f);
        std::fclose(f);
    }
    for (const auto& extra : {std::string("python3"), (folder / "program.py").string(), folder.string()})
        command.push_back(extra);
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return out;
    const bool started = xt::eventually([&] {
        return std::filesystem::exists(folder / "ready") && platform.workspace.frontmost_bundle_id() == bundle_id;
    });
    const std::string window = xt::run({"xdotool", "getactivewindow"}).out;
    if (started && xt::xdotool({"mousemove", "--window", window.substr(0, window.find('\n')), "12",
                                std::to_string(click_y), "click", "--repeat", "3", "--delay", "100", "1"})) {
        for (int i = 0; i < rounds; ++i) {
            const auto start = SteadyClock::now();
            const auto text = copy_once(platform);
            if (text && text->rfind("select this line", 0) == 0)
                out.copy.push_back(ms_between(start, SteadyClock::now()));
        }
        std::size_t typed = 0;
        for (int i = 0; i < rounds; ++i) {
            const std::string word = "word" + std::to_string(i);
            const auto start = SteadyClock::now();
            PasteboardSnapshot snapshot = snapshot_pasteboard(platform);
            const auto expected = write_pasteboard_text(platform, word, true);
            post_command_key(platform, KEY_V);
            bool shown = false;
            for (const auto give_up = start + std::chrono::seconds(5); !shown && SteadyClock::now() < give_up;) {
                std::error_code error;
                const auto size = std::filesystem::file_size(folder / "typed", error);
                if (!(shown = !error && size >= typed + word.size()))
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            typed += word.size();
            if (platform.pasteboard.change_count() == expected) restore_pasteboard(platform, snapshot);
            if (shown) out.paste.push_back(ms_between(start, SteadyClock::now()));
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(folder);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    lumeran::x11::init_threads();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Bench bench;
    if (!bench.init()) return 1;
    Platform platform = bench.platform->platform();

    std::vector<double> ax_path, ax_floor, copy_path, copy_floor, paste_round;
    {
        xt::TestWindow window({.text = "hello world", .accessible = true});
        if (!window.ready()) return 1;
        window.select(6, 11);
        xt::eventually([&] { return platform.workspace.frontmost_pid() == window.pid(); });
        // The reader connects once; the first reads may come before it is ready.
        xt::eventually(
            [&] { return platform.accessibility.focused_selected_text(std::chrono::milliseconds(300)).has_value(); });
        for (int i = 0; i < rounds; ++i) {
            const auto start = SteadyClock::now();
            auto text = platform.accessibility.focused_selected_text(std::chrono::milliseconds(300));
            if (text) ax_floor.push_back(ms_between(start, SteadyClock::now()));
        }
        for (int i = 0; i < rounds; ++i)
            if (auto ms = bench.one_press()) ax_path.push_back(*ms);
    }
    {
        xt::TestWindow window({.text = "hello world", .accessible = false});
        if (!window.ready()) return 1;
        window.clip("kept");
        window.select(6, 11);
        xt::eventually([&] { return platform.workspace.frontmost_pid() == window.pid(); });
        for (int i = 0; i < rounds; ++i) {
            const auto start = SteadyClock::now();
            const auto text = copy_once(platform);
            if (text == "world") copy_floor.push_back(ms_between(start, SteadyClock::now()));
        }
        for (int i = 0; i < rounds; ++i)
            if (auto ms = bench.one_press()) copy_path.push_back(*ms);
        for (int i = 0; i < rounds; ++i) {
            // The word alternates so that each paste shows.
            const std::string word = i % 2 == 0 ? "earth" : "world";
            window.select(6, 11);
            const auto start = SteadyClock::now();
            PasteboardSnapshot snapshot = snapshot_pasteboard(platform);
            const auto expected = write_pasteboard_text(platform, word, true);
            post_command_key(platform, KEY_V);
            // Polled closely: a coarse poll would count its own step into the figure.
            bool shown = false;
            for (const auto give_up = start + std::chrono::seconds(5); !shown && SteadyClock::now() < give_up;)
                if (!(shown = window.text() == "hello " + word))
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (platform.pasteboard.change_count() == expected) restore_pasteboard(platform, snapshot);
            if (shown) paste_round.push_back(ms_between(start, SteadyClock::now()));
        }
    }

    const TerminalRounds xterm =
        terminal_rounds(platform, {"xterm", "-geometry", "60x5+0+0", "-e"}, "XTerm", 6, rounds);
    const TerminalRounds vte = terminal_rounds(platform,
                                               {"xfce4-terminal", "--disable-server", "--hide-menubar",
                                                "--hide-toolbar", "--hide-scrollbar", "--geometry", "60x5+0+0", "-x"},
                                               "Xfce4-terminal", 8, rounds);

    const Stats ax = stats_of(ax_path), axf = stats_of(ax_floor), cp = stats_of(copy_path), cpf = stats_of(copy_floor);
    std::printf("capture_bench: shortcut key press to the pop-up request, %d rounds each\n", rounds);
    print_row("press -> handler on the main thread", stats_of(bench.to_handler));
    print_row("press -> show_popup, accessibility path", ax);
    print_row("floor: bare AT-SPI read", axf);
    print_row("press -> show_popup, copy fallback", cp);
    print_row("floor: bare clipboard round trip", cpf);
    print_row("paste-back steps without their pauses", stats_of(paste_round));
    print_row("xterm: clipboard round trip (PRIMARY)", stats_of(xterm.copy));
    print_row("xterm: paste-back steps (Shift+Insert)", stats_of(xterm.paste));
    print_row("xfce4-terminal: clipboard round trip", stats_of(vte.copy));
    print_row("xfce4-terminal: paste-back steps", stats_of(vte.paste));
    std::printf("ratios (path / floor):\n");
    print_ratio("accessibility path / AT-SPI read", ax, axf);
    print_ratio("copy fallback / clipboard round trip", cp, cpf);
    (void)bench.shortcuts->unregister_all_shortcuts();
    return 0;
}
