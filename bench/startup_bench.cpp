// Start-up figures: time from process start to both pages loaded, and the
// idle memory (PSS) of the application with its web processes 6 s after the
// start, each next to a floor: a bare GTK program with two related WebKit
// views in one sandboxed web process, the first of them shown until it has
// painted once and hidden again, as the application does with its pop-up.
// The application's rounds start with an invite code stored, so that the
// settings window stays hidden as the floor's second window does. Rounds
// alternate between the two, so that the load of a shared machine falls on
// both; medians with the fastest and slowest round are printed.
//
//   tests/desktop/with_display.sh build/startup_bench build/lumeran [ROUNDS]

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The floor: two windows with empty views in one sandboxed web process;
// the first is shown until its page has painted, then hidden.
int run_floor() {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    static int loaded = 0;
    static GtkWidget* first_window = nullptr;
    WebKitWebView* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 460, 300);
        GtkWidget* view = first ? webkit_web_view_new_with_related_view(first)
                                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        if (!first) {
            first = WEBKIT_WEB_VIEW(view);
            first_window = window;
        }
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event != WEBKIT_LOAD_FINISHED || ++loaded != 2) return;
                             std::fprintf(stderr, "page of floor loaded\npage of floor loaded\n");
                             std::fflush(stderr);
                         }),
                         nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show(view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title></title><p>floor</p>", "about:blank");
    }
    g_signal_connect(first, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         gtk_widget_show(first_window);
                         webkit_web_view_evaluate_javascript(
                             view, "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))",
                             -1, nullptr, nullptr, nullptr,
                             +[](GObject*, GAsyncResult*, gpointer) { gtk_widget_hide(first_window); }, nullptr);
                     }),
                     nullptr);
    gtk_main();
    return 0;
}

// PSS divides a shared page among the processes that map it, so the figures of several processes
// can be added without counting that page twice. A process that has gone or cannot be read gives
// 0.
long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        // The whole token must match, so longer keys such as Pss_Anon: are passed over.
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
    // The command name may itself hold blanks and parentheses, so parsing starts after the last
    // closing one: "42 (a) b) S 7" gives state S and parent 7. An unreadable file leaves the
    // parent at 0, which ends the walk in tree_pss_kib().
    auto close = text.rfind(')');
    int ppid = 0;
    char state;
    if (close != std::string::npos) std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// The kernel cuts this name to 15 characters, and processes with the same name end up in one row
// of the breakdown.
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
        // Walks up from each process instead of down from the root. With root 100, process 130 is
        // counted through 130, 120, 100; a chain that reaches 1 or 0 first is not ours.
        for (int pid = std::stoi(name); pid > 1; pid = parent_of(pid))
            if (pid == root) {
                // By now pid has climbed to the root, so the process being counted is taken from
                // the folder name again.
                const long own = pss_kib(std::stoi(name));
                total += own;
                if (by_program) (*by_program)[command_of(std::stoi(name))] += own;
                break;
            }
    }
    return total;
}

struct Figures {
    // Stays 0 when the output ends before two page lines were seen.
    double load_ms = 0;
    long pss_kib = 0;
    std::map<std::string, long> by_program;
};

// The settings file of a run whose invite code is stored.
void store_invite_code(const fs::path& home) {
    const auto data = home / ".local/share/app.lumeran.desktop";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"inviteCode":"bench-code"})";
}

constexpr auto IDLE_AFTER_START = std::chrono::seconds(6);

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
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
        unsetenv("XDG_CONFIG_HOME");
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
        if (std::string(line).find("page of ") != std::string::npos &&
            std::string(line).find(" loaded") != std::string::npos && ++loaded == 2)
            figures.load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The output is drained meanwhile, so that the program never blocks on it.
    std::thread drain([err] {
        char rest[4096];
        while (std::fgets(rest, sizeof rest, err)) {}
    });
    std::this_thread::sleep_until(start + IDLE_AFTER_START);
    figures.pss_kib = tree_pss_kib(pid, &figures.by_program);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    drain.join();
    std::fclose(err);
    return figures;
}

struct Spread {
    double median, min, max;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--floor") return run_floor();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: startup_bench <path to lumeran> [rounds, at least 5]\n");
        return 2;
    }
    const int rounds = std::max(5, argc == 3 ? std::atoi(argv[2]) : 5);
    const fs::path base = fs::temp_directory_path() / ("lumeran-bench-" + std::to_string(getpid()));
    std::vector<Figures> app, floor;
    for (int i = 0; i < rounds; ++i) {
        // A fresh home each round: the same state at every start.
        const auto home = base / std::to_string(i);
        store_invite_code(home / "app");
        app.push_back(measure({argv[1]}, home / "app"));
        floor.push_back(measure({fs::canonical("/proc/self/exe").string(), "--floor"}, home / "floor"));
    }
    fs::remove_all(base);
    auto of = [](const std::vector<Figures>& runs, auto field) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(field(run));
        return spread(values);
    };
    const auto load = [](const Figures& f) { return f.load_ms; };
    const auto pss = [](const Figures& f) { return f.pss_kib / 1024.0; };
    std::printf("%d alternating rounds; medians (fastest to slowest)\n", rounds);
    for (const auto& [what, unit, field] : {std::tuple{"start to both pages loaded", "ms", +load},
                                            std::tuple{"idle PSS of the process tree 6 s after start", "MiB", +pss}}) {
        const auto a = of(app, field), f = of(floor, field);
        std::printf("%s: lumeran %.1f %s (%.1f to %.1f), floor %.1f %s (%.1f to %.1f), ratio %.2f\n", what, a.median,
                    unit, a.min, a.max, f.median, unit, f.min, f.max, a.median / f.median);
    }
    for (const auto& [name, runs] : {std::pair{"lumeran", &app}, std::pair{"floor", &floor}}) {
        std::map<std::string, std::vector<double>> by_program;
        for (const auto& run : *runs)
            for (const auto& [program, kib] : run.by_program) by_program[program].push_back(kib / 1024.0);
        for (auto& [program, values] : by_program)
            std::printf("  %s: %s median %.1f MiB\n", name, program.c_str(), spread(values).median);
    }
    return 0;
}
