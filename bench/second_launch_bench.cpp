// How long a second launch of the real executable takes to hand itself to
// the running copy and end: from the spawn to its exit status, for a given
// number of launches, with the lock in the runtime folder and, without
// XDG_RUNTIME_DIR, in the state folder; and, apart from the start of a
// process, how long the guard itself takes to reach the running copy.
// Needs a display (run it through tests/desktop/with_display.sh); prints the
// figures.
//
//   second_launch_bench <lumeran executable> [launches]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/single_instance.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::string& program, std::vector<std::string> environment) {
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (name == "HOME" || name == "XDG_RUNTIME_DIR" || name.starts_with("XDG_DATA") ||
            name.starts_with("XDG_STATE"))
            continue;
        environment.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The running copy listens once its lock file names a socket that the
// system lists.
bool listening(const std::filesystem::path& lock) {
    const auto text = read_text(lock);
    const auto end = text.find('\n');
    return end != std::string::npos && read_text("/proc/net/unix").find("@" + text.substr(0, end)) != std::string::npos;
}

void run(const char* title, const std::string& program, int launches, bool with_runtime_folder) {
    const auto home = std::filesystem::temp_directory_path() / ("lumeran-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    const auto data = home / ".local/share/app.lumeran.desktop";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"inviteCode":"bench"})";
    std::vector<std::string> environment{"HOME=" + home.string()};
    std::filesystem::path lock = home / ".local/state/app.lumeran.desktop/instance.lock";
    if (with_runtime_folder) {
        const auto runtime = home / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        lock = runtime / "app.lumeran.desktop/instance.lock";
    }

    const pid_t first = spawn(program, environment);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!listening(lock) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!listening(lock)) {
        std::printf("%s: the first copy did not start\n", title);
        ::kill(first, SIGKILL);
        return;
    }
    // Let its pages load first, so their work does not count against the launches.
    std::this_thread::sleep_for(std::chrono::seconds(5));

    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < launches; ++i) {
        const auto start = Clock::now();
        const pid_t later = spawn(program, environment);
        int status = 0;
        ::waitpid(later, &status, 0);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    // The guard alone, in this process: what a launch costs once it runs.
    std::vector<double> guard_ms;
    for (int i = 0; i < launches; ++i) {
        const auto start = Clock::now();
        auto later = lumeran::SingleInstance::claim(lock.parent_path());
        guard_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!later || (*later)->role() != lumeran::SingleInstance::Role::later) ++failed;
    }
    ::kill(first, SIGTERM);
    ::waitpid(first, nullptr, 0);
    std::filesystem::remove_all(home);

    auto report = [&](const char* what, std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
        std::printf("%s, %s: ms min %.2f median %.2f p95 %.2f max %.2f\n", title, what, v.front(), at(0.5), at(0.95),
                    v.back());
    };
    std::printf("%s: %d launches and %d guard claims, %d not reaching the running copy\n", title, launches, launches,
                failed);
    report("whole second process", ms);
    report("the guard alone", guard_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: second_launch_bench <lumeran executable> [launches]\n");
        return 2;
    }
    const int launches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    run("lock in the runtime folder", argv[1], launches, true);
    run("lock in the state folder (no XDG_RUNTIME_DIR)", argv[1], launches, false);
}
