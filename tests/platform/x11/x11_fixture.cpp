#include "platform/x11/x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace lumeran::x11::testing {

namespace {

std::mutex xclip_mutex;
std::vector<pid_t> xclip_owners;

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::vector<std::string>& extra_env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

Run run(const std::vector<std::string>& argv, const std::string& input) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, in[0], out[1], {});
    close(in[0]);
    close(out[1]);
    Run result;
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    // Written from a thread of its own so a large input cannot dead-lock
    // against a full output pipe.
    std::thread writer([fd = in[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    close(out[0]);
    writer.join();
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).status == 0;
}

bool press_keycodes(const std::vector<unsigned int>& keycodes) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    for (unsigned int code : keycodes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

std::optional<std::string> xclip_read(const std::string& target, const std::string& selection) {
    auto result = run({"xclip", "-selection", selection, "-t", target, "-o"});
    if (result.status != 0) return std::nullopt;
    return result.out;
}

bool xclip_write(const std::string& target, const std::string& bytes, const std::string& selection) {
    // xclip stays in the foreground (-quiet) as the owner until another
    // client takes the clipboard.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn({"xclip", "-quiet", "-selection", selection, "-t", target, "-i"}, in[0], null_fd, {});
    close(in[0]);
    close(null_fd);
    if (pid < 0) {
        close(in[1]);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(in[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(in[1]);
    {
        std::lock_guard lock(xclip_mutex);
        xclip_owners.push_back(pid);
    }
    // Owned once the target reads back as written (the previous owner may
    // offer the same target, so its presence alone proves nothing).
    return eventually([&] { return xclip_read(target, selection) == bytes; });
}

void stop_xclip_owners() {
    std::lock_guard lock(xclip_mutex);
    for (pid_t pid : xclip_owners) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    xclip_owners.clear();
}

OwnWindow::OwnWindow(Options options) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    display_ = d;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    window_ = w;
    XClassHint hint{const_cast<char*>(options.wm_class_instance.c_str()), const_cast<char*>(options.wm_class.c_str())};
    XSetClassHint(d, w, &hint);
    if (!options.gtk_application_id.empty())
        XChangeProperty(d, w, XInternAtom(d, "_GTK_APPLICATION_ID", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(options.gtk_application_id.c_str()),
                        static_cast<int>(options.gtk_application_id.size()));
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, w, &hints);
    XMapRaised(d, w);
    XSync(d, False);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    active_ = eventually([&] {
        // Asked as a pager would, which focus-stealing prevention lets through.
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = w;
        request.xclient.message_type = active;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 2;
        request.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(d, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool is_ours = false;
        if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1)
            is_ours = *reinterpret_cast<unsigned long*>(data) == w;
        if (data) XFree(data);
        return is_ours;
    });
}

OwnWindow::~OwnWindow() {
    if (!display_) return;
    Display* d = static_cast<Display*>(display_);
    XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

TestWindow::TestWindow(Options options) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    if (!options.accessible) env.push_back("NO_AT_BRIDGE=1");
    std::vector<std::string> argv{LUMERAN_TEST_WINDOW_PATH};
    // The toolkit takes its own option out of the arguments.
    if (!options.wm_class.empty()) argv.push_back("--class=" + options.wm_class);
    argv.insert(argv.end(), {options.text, options.layout});
    pid_ = spawn(argv, in[0], out[1], env);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (pid_ < 0) return;
    auto line = read_line(std::chrono::seconds(30));
    ready_ = line && *line == "ready";
}

TestWindow::~TestWindow() {
    if (to_child_ >= 0) {
        (void)!write(to_child_, "quit\n", 5);
        close(to_child_);
    }
    if (pid_ > 0) {
        const bool ended = eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (from_child_ >= 0) close(from_child_);
}

std::optional<std::string> TestWindow::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{from_child_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string TestWindow::ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    return read_line(std::chrono::seconds(15)).value_or("");
}

std::string TestWindow::text() {
    auto answer = ask("text");
    return answer.rfind("text ", 0) == 0 ? answer.substr(5) : answer;
}

std::string TestWindow::keys() {
    auto answer = ask("keys");
    return answer.rfind("keys", 0) == 0 ? answer.substr(4) : answer;
}

}  // namespace lumeran::x11::testing
