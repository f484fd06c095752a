#pragma once
// Helpers of the X11 tests: the test window as a child process, xdotool and
// xclip, and waits that are generous and never judge time.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeran::x11::testing {

// Polls the condition until it holds; false only after a long time (a hang).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

struct Run {
    int status = -1;
    std::string out;
};
// Runs the argument list without a shell, feeding `input` to its standard
// input; its standard output is returned.
Run run(const std::vector<std::string>& argv, const std::string& input = {});

// xdotool with the arguments; true on success.
bool xdotool(const std::vector<std::string>& args);

// Presses the keys by key code in order, then releases them in reverse, as
// a keyboard would send them.
bool press_keycodes(const std::vector<unsigned int>& keycodes);

// The clipboard's content for a target, read by xclip (an independent client).
std::optional<std::string> xclip_read(const std::string& target, const std::string& selection = "clipboard");
// Puts the bytes on the clipboard with xclip as the owner, for one target;
// returns once xclip owns the clipboard.
bool xclip_write(const std::string& target, const std::string& bytes, const std::string& selection = "clipboard");
// Ends every xclip owner this process started.
void stop_xclip_owners();

// A bare X window of this process, mapped and made the active window: the
// front application is then the test process itself.
class OwnWindow {
public:
    struct Options {
        std::string wm_class_instance = "own-window";
        std::string wm_class = "Own-window";
        std::string gtk_application_id;  // none when empty
    };
    explicit OwnWindow(Options options);
    OwnWindow() : OwnWindow(Options{}) {}
    ~OwnWindow();
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    // Whether the window manager made it the active window.
    bool active() const { return active_; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool active_ = false;
};

// The GTK test window with one text field.
class TestWindow {
public:
    struct Options {
        std::string text = "hello world";
        // The toolkit's accessibility bridge off: nothing to read through AT-SPI.
        bool accessible = true;
        // "entry", "paragraphs" or "embedded" (see test_window.cpp).
        std::string layout = "entry";
        // The class half of WM_CLASS, which picks the paste keys; the
        // toolkit's own ("Lumeran-test-window") when empty.
        std::string wm_class = "";
    };
    explicit TestWindow(Options options);
    TestWindow() : TestWindow(Options{}) {}
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Sends a command line and returns the answer line.
    std::string ask(const std::string& command);
    void select(int start, int end) { (void)ask("select " + std::to_string(start) + " " + std::to_string(end)); }
    std::string text();
    void clip(const std::string& text) { (void)ask("clip " + text); }
    std::string keys();

private:
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
    std::string buffer_;
    bool ready_ = false;
};

}  // namespace lumeran::x11::testing
