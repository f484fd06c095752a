// The real shell under a private X server: a probe page of the tests' own
// drives the bridge from inside the web views and reports what it saw.

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "config.h"
#include "shell/gtk/gtk_shell.h"

namespace lumeran {
PageTable built_in_pages();
}

namespace {

using namespace lumeran;
namespace fs = std::filesystem;

struct Finding {
    bool ok = false;
    std::string detail;
};

// run_shell fills these four before the tests start, and the tests read them. The -1 values remain
// if the shell never gets that far, so the tests on them fail.
std::map<std::string, Finding> findings;
int exit_code = -1;
int web_processes = -1;
fs::path data_home;

// Returns 0 when the process is already gone, which ends the climb in count_web_processes.
int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one: "42 (a) b) S 7" yields 7.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state;
    int ppid = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// Web processes started by this process, through any helper in between.
int count_web_processes() {
    int count = 0;
    const int self = getpid();
    for (auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Entries of /proc that are not all digits are not processes; this also keeps std::stoi
        // below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        // The kernel cuts this name to 15 characters, so the final "s" of WebKitWebProcess is
        // missing.
        if (command != "WebKitWebProces") continue;
        // Climbs from parent to parent: with this process as 100, a helper 120 and a web process
        // 130, the path 130, 120, 100 counts once. Another program's web process reaches pid 1 or
        // 0 and is not counted.
        for (int pid = std::stoi(name); pid > 1; pid = parent_of(pid))
            if (pid == self) {
                ++count;
                break;
            }
    }
    return count;
}

// Runs the shell once for all tests. If init fails, ASSERT_TRUE returns from here and exit_code
// stays -1, which LoopEndsWithTheRequestedCode catches.
void run_shell() {
    AppContext context = generated_context(built_in_pages());
    // The copy differs from the last built-in window in its label alone.
    WindowConfig stranger = context.windows.back();
    stranger.label = "stranger";
    context.windows.push_back(stranger);

    StoreRegistry stores(real_timers());
    GtkShell shell(context, stores);
    ASSERT_TRUE(shell.init().ok());

    // The loop ends once these three have arrived, in whatever order. The other names that
    // ProbePage checks are not waited for, so the page has to report them before the last of
    // these.
    const std::set<std::string> awaited{"done", "settings_loaded", "stranger"};
    shell.set_hooks({.invoke =
                         [&](PageCallPtr call) {
                             const auto& args = call->args();
                             if (call->command() == "report") {
                                 // A report without "ok" counts as failed, and a second report
                                 // under the same name replaces the first.
                                 findings[args.value("name", "")] = {args.value("ok", false), args.value("detail", "")};
                                 call->resolve(nullptr);
                                 bool all = true;
                                 for (auto& name : awaited) all = all && findings.count(name);
                                 if (all || findings.count("failure")) {
                                     // Counted before the exit is requested, while the views and
                                     // their processes still exist. A "failure" report gets here
                                     // without waiting for the rest.
                                     web_processes = count_web_processes();
                                     (void)shell.request_exit(0);
                                 }
                             } else if (call->command() == "stream") {
                                 auto channel = call->channel("onChunk");
                                 if (!channel) return call->reject(channel.error().text);
                                 // From another thread, as the network thread sends them.
                                 std::thread([call, channel = *channel] {
                                     // The thread is detached and outlives this callback, so it
                                     // holds its own copies of the call and the channel. The call
                                     // is resolved only after the last piece is sent.
                                     for (const char* piece : {"가", "나", "다"}) (void)channel->send(piece);
                                     call->resolve(nullptr);
                                 }).detach();
                             } else if (call->command() == "emit") {
                                 (void)shell.emit_event("popup:open", R"({"text":"선택","reason":"grabbed"})");
                                 call->resolve(nullptr);
                             } else if (call->command() == "show_me") {
                                 // The window is looked up by the caller's own label, so the one
                                 // that asked is the one shown and focused.
                                 auto window = shell.window_by_label(call->window_label());
                                 (void)window->show();
                                 (void)window->focus();
                                 call->resolve(nullptr);
                             } else {
                                 call->reject("command " + call->command() + " not found");
                             }
                         },
                     .window_event = nullptr});
    // Ends a run whose page stops reporting, instead of hanging. Code 3 differs from the 0
    // requested above, so the exit code test fails too. The plus sign turns the lambda into the
    // plain function pointer GLib takes.
    g_timeout_add_seconds(
        90, +[](gpointer data) -> gboolean {
            (void)static_cast<GtkShell*>(data)->request_exit(3);
            return G_SOURCE_REMOVE;
        },
        &shell);
    // Blocks until an exit is requested. The hook refers to locals of this function, which
    // therefore have to live as long as the loop.
    exit_code = shell.run([] { return Status{}; });
}

class ProbePage : public ::testing::TestWithParam<const char*> {};

TEST(GtkShell, LoopEndsWithTheRequestedCode) { EXPECT_EQ(exit_code, 0); }

TEST_P(ProbePage, Finding) {
    auto it = findings.find(GetParam());
    // Stops here for a missing name, so the end iterator is never dereferenced below.
    ASSERT_NE(it, findings.end()) << "the page never reported " << GetParam();
    EXPECT_TRUE(it->second.ok) << it->second.detail;
}

// label: the bridge is in the page before its script; refused: a shell
// operation outside the grant; stranger: a window outside the grant gets
// nothing; navigation/still_here: other origins stay out, frames included.
INSTANTIATE_TEST_SUITE_P(Bridge, ProbePage,
                         ::testing::Values("label", "refused", "unknown", "store", "store_paths", "channel", "event",
                                           "navigation", "still_here", "focus", "settings_loaded", "stranger"));

// The message is evaluated only when the check fails, so the lookup by "failure" does not add an
// entry on a good run.
TEST(GtkShell, NoFailureReported) { EXPECT_EQ(findings.count("failure"), 0u) << findings["failure"].detail; }

TEST(GtkShell, AllViewsShareOneWebProcess) { EXPECT_EQ(web_processes, 1); }

TEST(GtkShell, PageStoreWritesTheDataFolder) {
    std::ifstream in(data_home / IDENTIFIER / "probe.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the exact bytes: two-space indentation, the Korean key unescaped and no newline at
    // the end.
    EXPECT_EQ(text, "{\n  \"k\": {\n    \"한\": [\n      1,\n      2\n    ]\n  }\n}");
    // This is where a store name such as "../escape.json" would land if it could step out of the
    // identifier's folder.
    EXPECT_FALSE(fs::exists(data_home / "escape.json"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    data_home = fs::temp_directory_path() / ("lumeran-gtk-test-" + std::to_string(getpid()));
    fs::create_directories(data_home);
    // Has to come before the shell starts, because GLib remembers the data folder from its first
    // lookup.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    run_shell();
    // The folder is removed only after the tests, since PageStoreWritesTheDataFolder reads a file
    // in it.
    const int status = RUN_ALL_TESTS();
    fs::remove_all(data_home);
    return status;
}
