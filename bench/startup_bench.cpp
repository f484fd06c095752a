// Start-up figures: time from process start to both pages loaded, and the
// idle memory (PSS) of the application with its web processes, each next to
// a bare GTK program with two empty WebKit views sharing one web process.
//
//   tests/desktop/with_display.sh build/startup_bench build/lumeran

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The floor: two windows with empty views in one web process.
int run_floor() {
    gtk_init(nullptr, nullptr);
    static int loaded = 0;
    WebKitWebView* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* view = first ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
        if (!first) first = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED && ++loaded == 2) {
                                 std::fprintf(stderr, "page of floor loaded\npage of floor loaded\n");
                                 std::fflush(stderr);
                             }
                         }),
                         nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show(view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title></title>", "about:blank");
    }
    gtk_main();
    return 0;
}

long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    int ppid = 0;
    char state;
    if (close != std::string::npos) std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

std::string command_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The process and every descendant of it; with a breakdown by program.
long tree_pss_kib(int root, std::map<std::string, long>* by_program = nullptr) {
    long total = 0;
    for (auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (int pid = std::stoi(name); pid > 1; pid = parent_of(pid))
            if (pid == root) {
                const long own = pss_kib(std::stoi(name));
                total += own;
                if (by_program) (*by_program)[command_of(std::stoi(name))] += own;
                break;
            }
    }
    return total;
}

struct Figures {
    double load_ms = 0;
    long pss_kib = 0;
    std::map<std::string, long> by_program;
};

Figures measure(const std::vector<std::string>& command, const fs::path& home) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    const auto start = Clock::now();
    const int pid = fork();
    if (pid == 0) {
        // GLib writes its debug lines to standard output, the rest to standard error.
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        setenv("G_MESSAGES_DEBUG", "lumeran", 1);
        setenv("HOME", home.c_str(), 1);
        // A private runtime folder keeps a running copy from answering for us.
        const auto runtime = home / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::vector<char*> argv;
        for (auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    FILE* err = fdopen(pipe_fds[0], "r");
    int loaded = 0;
    char line[4096];
    Figures figures;
    while (loaded < 2 && std::fgets(line, sizeof line, err))
        if (std::string(line).find("page of ") != std::string::npos && ++loaded == 2)
            figures.load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Idle: let the pages settle before reading memory.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.pss_kib = tree_pss_kib(pid, &figures.by_program);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::fclose(err);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--floor") return run_floor();
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_bench <path to lumeran>\n");
        return 2;
    }
    const fs::path home = fs::temp_directory_path() / ("lumeran-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    const int rounds = 5;
    Figures app, floor;
    for (int i = 0; i < rounds; ++i) {
        auto a = measure({argv[1]}, home);
        auto f = measure({fs::canonical("/proc/self/exe").string(), "--floor"}, home);
        app.load_ms += a.load_ms / rounds;
        app.pss_kib += a.pss_kib / rounds;
        for (auto& [program, kib] : a.by_program) app.by_program[program] += kib / rounds;
        floor.load_ms += f.load_ms / rounds;
        floor.pss_kib += f.pss_kib / rounds;
        for (auto& [program, kib] : f.by_program) floor.by_program[program] += kib / rounds;
    }
    fs::remove_all(home);
    std::printf("start to both pages loaded: lumeran %.0f ms, floor %.0f ms, ratio %.2f\n", app.load_ms, floor.load_ms,
                app.load_ms / floor.load_ms);
    std::printf("idle PSS with web processes: lumeran %.1f MiB, floor %.1f MiB, ratio %.2f\n", app.pss_kib / 1024.0,
                floor.pss_kib / 1024.0, double(app.pss_kib) / double(floor.pss_kib));
    for (const auto& [name, figures] : {std::pair{"lumeran", &app}, std::pair{"floor", &floor}})
        for (const auto& [program, kib] : figures->by_program)
            std::printf("  %s: %s %.1f MiB\n", name, program.c_str(), kib / 1024.0);
    return 0;
}
