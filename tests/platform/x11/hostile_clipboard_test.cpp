// Clipboard owners that work against the capture, each a client of its own
// (hostile_owner.cpp): a huge text, an INCR transfer that never ends, one
// that trickles, one that stalls, an owner that never answers, and a
// TARGETS list of a million atoms on the user's clipboard. Each row checks
// what a user would: the capture ends (a bound that fails instead of
// hanging), memory stays within the budget, the pop-up says what it got,
// the user's clipboard is what it was, and the shortcut works right after.

#include <gtest/gtest.h>

#ifdef LUMERAN_HAVE_CAPTURE

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "capture/pasteboard.h"
#include "capture/selection.h"
#include "capture/shortcut.h"
#include "core/windows.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "platform/x11/road_fixture.h"
#include "platform/x11/x11_fixture.h"
#include "platform/x11/x11_platform.h"

extern char** environ;

namespace lumeran::x11 {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TestWindow;

// The hostile owner as a child process; it says "ready" once its window is
// mapped (and, at start, once it owns the clipboard).
class HostileOwner {
public:
    HostileOwner(const std::string& mode, const std::string& when) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string path = LUMERAN_HOSTILE_OWNER_PATH;
        std::vector<char*> argv{path.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(when.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        from_ = fdopen(out[0], "r");
        char line[64];
        ready_ = pid_ > 0 && from_ && std::fgets(line, sizeof line, from_) &&
                 (std::string(line) == "ready\n" ||
                  (std::string(line) == "owner\n" && std::fgets(line, sizeof line, from_) &&
                   std::string(line) == "ready\n"));
    }
    ~HostileOwner() { stop(); }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (from_) std::fclose(from_);
        from_ = nullptr;
    }

private:
    pid_t pid_ = -1;
    FILE* from_ = nullptr;
    bool ready_ = false;
};

// Makes the process's visible window the active one, as a click on it would.
bool activate(pid_t pid) {
    return testing::xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "windowactivate"});
}

// The process's peak resident memory since the last reset, in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

enum class Role {
    copy_source,      // the front application, answering Control+C with its hostile offer
    users_clipboard,  // what the user had on the clipboard before the capture
};

struct HostileCase {
    std::string name;
    std::string mode;
    Role role;
    std::string popup;      // the pop-up's request
    std::string clipboard;  // the clipboard's text afterwards
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Longer than the whole capture may take (the modifier wait, the
// accessibility requests, the copy wait, one conversion time-out), and far
// shorter than any of these owners would hold an unbounded read.
constexpr auto CAPTURE_BOUND = 10s;
// What the capture's own line may count up to the read's end: its
// accessibility request, the copy wait and one conversion time-out, with
// room for a busy machine; an owner that holds each of three text targets
// for a conversion time-out goes past it.
constexpr long long READ_BOUND_MS = 300 + COPY_WAIT_LIMIT_MS.count() + 1000 + 700;
// The budget of one copied text, and what the reading itself may add.
constexpr long MEMORY_BOUND_KIB = (SNAPSHOT_LIMIT_BYTES + 32 * 1024 * 1024) / 1024;

class HostileClipboardTest : public ::testing::TestWithParam<HostileCase> {
protected:
    void TearDown() override { testing::stop_xclip_owners(); }
};

TEST_P(HostileClipboardTest, TheCaptureEndsInTimeWithinItsBudgetAndTheClipboardStaysTheUsers) {
    const auto& c = GetParam();
    RealRoad road;
    ASSERT_TRUE(road.shortcuts->register_shortcut(DEFAULT_SHORTCUT).ok());
    // The user's clipboard first, then the window that the capture copies
    // from, which the window manager then puts in front.
    std::unique_ptr<HostileOwner> hostile;
    if (c.role == Role::users_clipboard) {
        hostile = std::make_unique<HostileOwner>(c.mode, "at-start");
        ASSERT_TRUE(hostile->ready());
    } else {
        ASSERT_TRUE(testing::xclip_write("UTF8_STRING", "the user's clipboard"));
    }
    // Nothing to read through AT-SPI: the capture copies.
    TestWindow window({.text = "hello world", .accessible = false});
    ASSERT_TRUE(window.ready());
    window.select(6, 11);
    if (c.role == Role::copy_source) {
        hostile = std::make_unique<HostileOwner>(c.mode, "on-copy");
        ASSERT_TRUE(hostile->ready());
    }
    const pid_t front = c.role == Role::copy_source ? hostile->pid() : window.pid();
    ASSERT_TRUE(eventually([&] { return road.platform->platform().workspace.frontmost_pid() == front; }));

    const bool measured = reset_peak();
    const long before_kib = peak_kib();
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread capture([&] {
        grab_selection(road.app);
        done = true;
    });
    const bool ended =
        eventually([&] { return done.load(); }, std::chrono::duration_cast<std::chrono::milliseconds>(CAPTURE_BOUND));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Whatever holds the capture ends with its owner.
    if (!ended) hostile->stop();
    capture.join();
    const long grew_kib = peak_kib() - before_kib;
    std::printf("%s: capture %lld ms, peak memory +%ld KiB\n", c.name.c_str(), static_cast<long long>(ms.count()),
                grew_kib);
    EXPECT_TRUE(ended) << "the capture was still running after " << CAPTURE_BOUND.count() << " s";
    if (measured) EXPECT_LT(grew_kib, MEMORY_BOUND_KIB);

    std::smatch ms_of_line;
    const std::string log = road.diagnostics();
    ASSERT_TRUE(std::regex_search(log, ms_of_line, std::regex(" ms=([0-9]+)"))) << log;
    EXPECT_LT(std::stoll(ms_of_line[1]), READ_BOUND_MS) << log;

    const auto popups = road.popups();
    ASSERT_EQ(popups.size(), 1u) << road.diagnostics();
    EXPECT_EQ(popups[0], c.popup) << road.diagnostics();
    EXPECT_EQ(testing::xclip_read("UTF8_STRING"), c.clipboard);

    // The shortcut works again at once.
    hostile->stop();
    window.select(0, 5);
    (void)activate(window.pid());
    ASSERT_TRUE(eventually([&] { return road.platform->platform().workspace.frontmost_pid() == window.pid(); }));
    ASSERT_TRUE(testing::xdotool({"key", "shift+super+space"}));
    ASSERT_TRUE(eventually([&] { return road.popups().size() == 2; }, 10s)) << road.diagnostics();
    EXPECT_EQ(road.popups()[1], popup_open_payload("hello", PopupReason::grabbed));
}

const std::string NOTHING = popup_open_payload("", PopupReason::noSelection);
const std::string WORD = popup_open_payload("world", PopupReason::grabbed);

INSTANTIATE_TEST_SUITE_P(
    Owners, HostileClipboardTest,
    ::testing::Values(HostileCase{"huge", "huge", Role::copy_source, NOTHING, "the user's clipboard"},
                      HostileCase{"endless_incr", "endless", Role::copy_source, NOTHING, "the user's clipboard"},
                      HostileCase{"slow_incr", "slow", Role::copy_source, NOTHING, "the user's clipboard"},
                      HostileCase{"stalled_incr", "stalled", Role::copy_source, NOTHING, "the user's clipboard"},
                      HostileCase{"never_answers", "silent", Role::copy_source, NOTHING, "the user's clipboard"},
                      HostileCase{"flood_of_targets", "flood", Role::users_clipboard, WORD, "flooded text"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumeran::x11

#endif
