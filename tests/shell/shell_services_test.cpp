// The shell's platform-neutral services: the page store interface, page
// serving from the compressed table and the single-instance guard.

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "shell/delayed_task.h"
#include "shell/folders.h"
#include "shell/page_files.h"
#include "shell/page_store.h"
#include "shell/single_instance.h"

namespace lumeran {
namespace {

using testing::FakeTimers;
using testing::TempDir;

// Exercises path checks, shared stores, brotli page serving, folder choice, timers and the
// single-instance guard, mostly on real files, sockets and processes. The store tests send JSON
// operations through a registry that native code shares, so both sides can be compared on one
// store. Several guard tests take the lock file with flock themselves to play a running copy, run
// claims on a thread with a time bound, and fork children to act as another user. The last test
// starts real launcher processes and reads each one's role before closing any input, because a
// first copy lives until its input closes.
TEST(StorePath, OnlyRelativePathsInsideTheFolder) {
    struct Case {
        const char* path;
        bool safe;
    };
    // Depth decides the climbing cases: a/../../settings.json goes down one level and up two,
    // which ends one above the folder. Paths that end in a slash, in . or in .. name a folder
    // rather than a file and are refused too. A . or a doubled slash inside the path changes
    // nothing and is accepted.
    for (auto [path, safe] : std::initializer_list<Case>{{"settings.json", true},
                                                         {"nested/settings.json", true},
                                                         {"./settings.json", true},
                                                         {"", false},
                                                         {"/etc/passwd", false},
                                                         {"../settings.json", false},
                                                         {"a/../../settings.json", false},
                                                         {"a/..", false},
                                                         {"folder/", false},
                                                         {".//settings.json", true},
                                                         {"a/./b.json", true},
                                                         {".", false},
                                                         {"./", false},
                                                         {"settings.json/.", false}})
        EXPECT_EQ(is_safe_store_path(path), safe) << path;
}

class PageStoresTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeTimers timers;
    // Members are built in this order and destroyed in reverse. The registry takes the timers, and
    // pages takes the registry and the folder, so moving one up would hand over an object that is
    // not built yet.
    StoreRegistry registry{timers};
    PageStores pages{registry, dir.path()};

    // A failed operation marks the test as failed but does not stop it; the null JSON returned
    // then makes the caller's comparison fail as well. Tests that expect a refusal call
    // pages.run() directly instead.
    nlohmann::json run(const char* operation, nlohmann::json args) {
        auto result = pages.run(operation, args);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text);
        return result.ok() ? *result : nlohmann::json();
    }
};

TEST_F(PageStoresTest, SharesTheNativeStoreOfThePath) {
    auto native = registry.open(dir.path() / "settings.json", StoreOptions{});
    native->set("inviteCode", "abc");
    // The page asks for a 200 ms automatic save, but the store is already open with default
    // options. The returned rid is the handle that the later operations pass back.
    const auto rid = run(
        "load", {{"path", "settings.json"}, {"options", {{"autoSave", 200}, {"defaults", nlohmann::json::object()}}}});
    // The answer is a pair of value and found flag, so a missing key can be told from a key that
    // holds null.
    EXPECT_EQ(run("get", {{"rid", rid}, {"key", "inviteCode"}}), nlohmann::json::parse(R"(["abc",true])"));
    EXPECT_EQ(run("get", {{"rid", rid}, {"key", "missing"}}), nlohmann::json::parse("[null,false]"));
    run("set", {{"rid", rid}, {"key", "lastSlotId"}, {"value", "peer"}});
    EXPECT_EQ(native->get("lastSlotId"), nlohmann::json("peer"));
    // The first open's options stay in force: no automatic save was asked for.
    EXPECT_FALSE(native->options().auto_save.has_value());
    run("save", {{"rid", rid}});
    std::ifstream in(dir.path() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole text is compared, which fixes the two-space indent, the order of the keys and the
    // absence of a final newline.
    EXPECT_EQ(text, "{\n  \"inviteCode\": \"abc\",\n  \"lastSlotId\": \"peer\"\n}");
}

TEST_F(PageStoresTest, SpellingsOfOnePathReachOneStore) {
    auto native = registry.open(dir.path() / "settings.json", StoreOptions{});
    native->set("inviteCode", "abc");
    for (const char* spelling : {"settings.json", "./settings.json", ".//settings.json", "././settings.json"}) {
        const auto rid = run("load", {{"path", spelling}});
        // The spelling doubles as the key, so the four rounds leave four different keys. With
        // inviteCode that makes the five counted below; a second store for one of the spellings
        // would lose some of them.
        run("set", {{"rid", rid}, {"key", spelling}, {"value", true}});
        EXPECT_EQ(registry.find(dir.path() / spelling), native) << spelling;
    }
    // This load gives one more handle to the same store, and saving through it has to write what
    // was set through the earlier handles.
    run("save", {{"rid", run("load", {{"path", "./settings.json"}})}});
    std::ifstream in(dir.path() / "settings.json");
    auto saved = nlohmann::json::parse(in);
    // One store held every change, so none was dropped by another's save.
    EXPECT_EQ(saved.size(), 5u) << saved.dump();
    EXPECT_EQ(saved["inviteCode"], "abc");
}

TEST_F(PageStoresTest, RefusesBadArguments) {
    const auto rid = run("load", {{"path", "settings.json"}});
    // The rows cover a path that leaves the folder, a path that is a number, a handle this test
    // never received, a missing key, a missing handle, a delete with a live handle, and arguments
    // that are an array instead of an object.
    for (auto [operation, args] :
         std::initializer_list<std::pair<const char*, nlohmann::json>>{{"load", {{"path", "../outside.json"}}},
                                                                       {"load", {{"path", 7}}},
                                                                       {"get", {{"rid", 999}, {"key", "k"}}},
                                                                       {"get", {{"rid", rid}}},
                                                                       {"set", {{"key", "k"}, {"value", 1}}},
                                                                       {"delete", {{"rid", rid}, {"key", "k"}}},
                                                                       {"get", nlohmann::json::array()}}) {
        auto result = pages.run(operation, args);
        EXPECT_FALSE(result.ok()) << operation << " " << args.dump();
    }
    // This is where ../outside.json would land, so the refusal must also have left no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "outside.json"));
}

TEST(PageFiles, ServesTheDecompressedFileByPath) {
    const std::string plain = "<!doctype html><title>루메란</title>";
    std::vector<unsigned char> compressed(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    // Going in, this is the buffer's capacity; the encoder replaces it with the number of bytes
    // written, which the table below uses as the length.
    std::size_t size = compressed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size, compressed.data()));
    // The second entry holds the first half of a valid stream but states the full plain size.
    // Decoding runs out of input, and the caller must get nothing rather than part of a page.
    const PageFile files[] = {
        {"/index.html", "text/html", {compressed.data(), size}, plain.size()},
        {"/assets/broken.js", "text/javascript", {compressed.data(), size / 2}, plain.size()},
    };
    auto page = read_page(files, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, plain);
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_FALSE(read_page(files, "/missing.html"));
    // The table's paths begin with a slash and the lookup does not add one.
    EXPECT_FALSE(read_page(files, "index.html"));
    EXPECT_FALSE(read_page(files, "/assets/broken.js"));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // A null value removes the variable for the scope, which differs from setting it to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, so it is removed again; an old
        // value that was an empty string is put back as such.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // The name is not copied, so it must outlive the object. The callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Folders, OnlyAnAbsoluteXdgFolderCounts) {
    struct Case {
        const char* name;
        const char* value;  // of XDG_DATA_HOME and XDG_STATE_HOME
        bool used;
    };
    const Case cases[] = {
        {"absolute", "/srv/xdg", true}, {"relative", "xdg", false}, {"dot relative", "./xdg", false},
        {"empty", "", false},           {"unset", nullptr, false},
    };
    // HOME is fixed so that the fallback paths can be written out; the test does not depend on who
    // runs it.
    ScopedEnv home("HOME", "/home/someone");
    for (const auto& c : cases) {
        // Both guards live for one round, so each case starts from the surrounding environment and
        // not from the case before.
        ScopedEnv data("XDG_DATA_HOME", c.value);
        ScopedEnv state("XDG_STATE_HOME", c.value);
        EXPECT_EQ(data_folder("app.id").value(),
                  c.used ? std::filesystem::path("/srv/xdg/app.id") : "/home/someone/.local/share/app.id")
            << c.name;
        EXPECT_EQ(state_folder("app.id").value(),
                  c.used ? std::filesystem::path("/srv/xdg/app.id") : "/home/someone/.local/state/app.id")
            << c.name;
    }
}

TEST(RealTimers, ACancelledTaskNeverRunsAndARestartedOneRunsOnce) {
    using namespace std::chrono_literals;
    // The counters are declared before the tasks that refer to them, so they are destroyed after
    // them. They are atomic because a task may run on a thread other than the one that reads them.
    std::atomic<int> cancelled_runs{0};
    auto cancelled = real_timers().make([&] { ++cancelled_runs; });
    cancelled->schedule(30ms);
    cancelled->cancel();

    std::atomic<int> runs{0};
    auto restarted = real_timers().make([&] { ++runs; });
    // Each call comes while the previous one is still pending and must replace it. Three separate
    // timers would make the count 3.
    for (int i = 0; i < 3; ++i) restarted->schedule(30ms);
    // Both would have fired long before the restarted one is seen to run.
    std::this_thread::sleep_for(60ms);
    // Polls for up to 5 seconds (500 rounds of 10 ms), so a slow machine does not fail the test.
    for (int i = 0; i < 500 && runs == 0; ++i) std::this_thread::sleep_for(10ms);
    // Leaves time for a surplus run to show up before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cancelled_runs, 0);
}

using Claimed = Result<std::unique_ptr<SingleInstance>>;

// A launch on a thread of its own, waited for well past its own wait: one
// that never gives up fails the test instead of hanging the run. Such a
// launch is left running; it ends once the lock's holder lets go.
std::optional<Claimed> claim_or_give_up(std::vector<std::filesystem::path> folders, std::chrono::milliseconds wait) {
    // The thread shares ownership of the promise, so a launch that outlasts this call still has
    // somewhere to put its result.
    auto outcome = std::make_shared<std::promise<Claimed>>();
    auto future = outcome->get_future();
    std::thread([folders = std::move(folders), wait, outcome] {
        outcome->set_value(SingleInstance::claim(folders, wait));
    }).detach();
    // No value means that the claim never returned, which differs from a claim that returned an
    // error. With a wait of 100 ms this is decided after 10.1 seconds.
    if (future.wait_for(wait + std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST(SingleInstance, ALaterLaunchReachesTheFirst) {
    TempDir dir;
    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ((*first)->role(), SingleInstance::Role::first);

    auto later = SingleInstance::claim(dir.path());
    ASSERT_TRUE(later.ok()) << later.error().text;
    EXPECT_EQ((*later)->role(), SingleInstance::Role::later);
    // The later claim has already connected when it returns, so no poll is needed before
    // accepting.
    EXPECT_TRUE((*first)->accept_launch());
    EXPECT_FALSE((*first)->accept_launch());  // nothing else waiting

    // Once the first has ended, the next launch is the first again.
    first = Error{"ended"};
    // Overwriting a result with an error destroys the instance inside it, which is how the test
    // ends a copy.
    later = Error{"ended"};
    auto next = SingleInstance::claim(dir.path());
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ((*next)->role(), SingleInstance::Role::first);
    // The socket is abstract: nothing in the folder but the lock.
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"instance.lock"});
}

// Connects to the instance's abstract socket from a child process running
// as the given user and reports whether the instance took the launch; the
// child checks that the instance closed the connection on it.
bool launch_from_user(SingleInstance& first, uid_t uid, gid_t gid) {
    // The child leaves through _exit on every path, so it never runs the parent's destructors or
    // the rest of the tests. Its code names the step that failed: 3 for changing the user, 4 for
    // connecting, 6 for receiving a byte where a close was expected.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups are dropped first and the user last, because after the user changes the process
        // no longer has the right to change the others. A child that already runs as the wanted
        // user skips all three.
        if (::getuid() != uid &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which marks the name as abstract on Linux; the
        // name itself starts at the second byte.
        std::memcpy(address.sun_path + 1, first.address().data(), first.address().size());
        // The length must end right after the name, as trailing zero bytes would count as part of
        // an abstract name. With the path at offset 2, a name of 20 bytes gives 2 + 1 + 20 = 23.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + first.address().size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(4);
        (void)::send(fd, "1", 1, MSG_NOSIGNAL);  // the instance may close before it is sent
        // A closed connection reads as 0, or as an error if it was reset with the child's byte
        // still unread; both count as closed.
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 6);
    }
    // Waits up to 5 seconds for the child to connect, since otherwise accept_launch() could run
    // before there is a connection to judge.
    pollfd waiting{first.listen_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 5000), 1) << "no connection from uid " << uid;
    // This must come before waitpid: the child blocks in recv until the instance closes the
    // connection, so waiting first would hang both.
    const bool taken = first.accept_launch();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client as uid " << uid << ": " << status;
    return taken;
}

TEST(SingleInstance, OnlyThisUsersLaunchesAreTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_FALSE(launch_from_user(**first, 65534, 65534)) << "another user's connection is dropped";
    // The same instance still takes its own user's launch, so the refusal above depended on the
    // user and did not stop it listening.
    EXPECT_TRUE(launch_from_user(**first, ::getuid(), ::getgid()));
}

TEST(SingleInstance, AnotherUsersSocketAtTheWrittenNameIsNotTheRunningCopy) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    TempDir dir;
    // The process id keeps test runs at the same time from using one abstract name.
    const std::string name = "lumeran-test." + std::to_string(::getpid()) + ".squatted";
    const int holder = ::open((dir.path() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    // flock belongs to the open file description, so this lock also blocks a claim in the same
    // process that opens the file again.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ASSERT_EQ(::write(holder, (name + "\n").data(), name.size() + 1), ssize_t(name.size() + 1));
    // The child writes one byte here once its socket is listening.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
                   socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    // Blocks until the other user's socket is listening. Without this the launch could fail
    // because nobody listened at all, which would prove nothing about the owner.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The lock stays held and the socket that answers belongs to another user, so this launch can
    // be neither first nor later and has to end in an error.
    auto launch = claim_or_give_up({dir.path()}, 100ms);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(holder);
    ASSERT_TRUE(launch) << "the launch waited on past its bound";
    EXPECT_FALSE(launch->ok()) << "the launch was handed to another user's socket";
}

TEST(SingleInstance, ALaterLaunchWaitsForTheHolderToAnswerOrEnd) {
    using namespace std::chrono_literals;
    TempDir dir;
    // A holder that never writes its address: the launch gives up with an error.
    const int holder = ::open((dir.path() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto silent = claim_or_give_up({dir.path()}, 50ms);
    if (!silent) ::close(holder);  // lets the launch that waits on end
    ASSERT_TRUE(silent) << "the launch waited on past its bound for a holder that never answers";
    ASSERT_FALSE(silent->ok());
    EXPECT_NE(silent->error().text.find("does not answer"), std::string::npos) << silent->error().text;
    // One that ends while the launch waits leaves it the lock.
    std::thread ending([&] {
        // The holder ends 100 ms into a wait of 10 seconds, so success shows that a waiting launch
        // notices the freed lock and does not just try it once at the start.
        std::this_thread::sleep_for(100ms);
        ::close(holder);
    });
    auto next = claim_or_give_up({dir.path()}, 10s);
    // Joined before the assertions, because an assertion that returns early would destroy a
    // joinable thread and end the whole program.
    ending.join();
    ASSERT_TRUE(next) << "the launch waited on past its bound after the holder ended";
    ASSERT_TRUE(next->ok()) << next->error().text;
    EXPECT_EQ(next->value()->role(), SingleInstance::Role::first);
}

// A home folder shared over the network shares its locks with the copies on
// other computers, whose sockets cannot be reached from here.
TEST(SingleInstance, ALockHeldFromAnotherComputersBootIsLeftToIt) {
    using namespace std::chrono_literals;
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    if (boot.empty()) GTEST_SKIP() << "this machine gives no boot id";
    TempDir dir;
    const auto shared = dir.path() / "shared-home-state";
    const auto own = dir.path() / "runtime";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(own);
    struct Case {
        const char* name;
        std::string holders_boot;
        std::vector<std::filesystem::path> folders;
        bool first;  // this launch runs; else it fails with:
        const char* why_not;
    };
    // The boot id in the lock file decides what happens. A foreign one sends the launch on to the
    // next folder, or ends it with an error if there is none. This computer's own id keeps it with
    // the holder that does not answer, even though the runtime folder is free.
    const Case cases[] = {
        {"another computer's copy, with a runtime folder here", "0f0f0f0f-another-computer", {shared, own}, true, ""},
        {"another computer's copy, without one", "0f0f0f0f-another-computer", {shared}, false, "another computer"},
        {"this computer's copy that does not answer", boot, {shared, own}, false, "does not answer"},
    };
    for (const auto& c : cases) {
        const int holder = ::open((shared / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        // The lock file holds two lines: the holder's socket name, then the boot id of its
        // computer.
        const std::string lines = "app.lumeran.test.1000.elsewhere\n" + c.holders_boot + "\n";
        // The file is reused from row to row and not truncated here. That works because the text
        // never gets shorter: the made-up id has 25 characters and the real one, in the last row,
        // 36. A shorter row added at the end would leave old bytes behind it.
        ASSERT_EQ(::pwrite(holder, lines.data(), lines.size(), 0), ssize_t(lines.size()));
        auto waited = claim_or_give_up(c.folders, 100ms);
        if (!waited) ::close(holder);  // lets the launch that waits on end
        ASSERT_TRUE(waited) << c.name << ": the launch waited on past its bound";
        auto& launch = *waited;
        if (c.first) {
            ASSERT_TRUE(launch.ok()) << c.name << ": " << launch.error().text;
            EXPECT_EQ((*launch)->role(), SingleInstance::Role::first) << c.name;
            // A later launch on this computer reaches it through the runtime folder's lock.
            auto later = SingleInstance::claim(c.folders, 1s);
            ASSERT_TRUE(later.ok()) << c.name << ": " << later.error().text;
            EXPECT_EQ((*later)->role(), SingleInstance::Role::later) << c.name;
            EXPECT_TRUE((*launch)->accept_launch()) << c.name;
        } else {
            ASSERT_FALSE(launch.ok()) << c.name;
            EXPECT_NE(launch.error().text.find(c.why_not), std::string::npos) << c.name << ": " << launch.error().text;
        }
        ::close(holder);
    }
}

// One launch of the instance launcher, with its output and its input.
struct Launch {
    // Left at -1 when the pipes or the fork fail, which the caller checks before it uses the rest.
    pid_t pid = -1;
    int output = -1;  // what it prints
    int input = -1;   // closed to end a first copy
};

// Starts the launcher with the environment's folders in place of the test's own.
Launch start_launch(const std::vector<std::string>& environment) {
    // The pointers lead into the caller's strings, which therefore have to live until the child
    // has called execve. The list must end with a null pointer.
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec keeps these pipes out of the launches started later. A launch that inherited
    // another's ends would hold them open, and neither closing an input nor the end of an output
    // would be seen. The copies that dup2 makes on 0 and 1 do not carry the flag.
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const char* argv[] = {INSTANCE_LAUNCHER, "app.lumeran.test", nullptr};
        ::execve(INSTANCE_LAUNCHER, const_cast<char**>(argv), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // The child's ends are closed in the parent by now; an open out[1] here would keep output_of()
    // from ever reaching the end.
    return {pid, out[0], in[1]};
}

// Everything the launch printed until it closed its output.
std::string output_of(int fd) {
    std::string text;
    char buffer[256];
    // A read of 0 is the end of the output. An interrupted read is tried again, and another error
    // returns what has come so far.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, std::size_t(got));
    }
    return text;
}

// The first line, as soon as it is there: a first copy prints more only at its end.
std::string first_line_of(int fd) {
    std::string line;
    // Reads one byte at a time so that nothing after the newline is taken; output_of() later reads
    // the rest from the same pipe.
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(SingleInstance, FiftyLaunchesGiveOneCopyWhateverTheRuntimeFolderIs) {
    constexpr int LAUNCHES = 50;
    struct Case {
        const char* name;
        // Makes the runtime folder's state in the test's folder; false: needs what this machine does not allow.
        std::function<bool(const std::filesystem::path& run)> make;
        // Done when half of the launches have started.
        std::function<void(const std::filesystem::path& run)> midway;
    };
    const auto nothing = [](const std::filesystem::path&) { return true; };
    // Mode 0700 makes a folder that is private to this user.
    const auto usable = [](const std::filesystem::path& run) { return ::mkdir(run.c_str(), 0700) == 0; };
    const Case cases[] = {
        {"missing", nothing, {}},
        {"made while the launches start", nothing,
         [](const std::filesystem::path& run) { ::mkdir(run.c_str(), 0700); }},
        {"a file",
         [](const std::filesystem::path& run) {
             std::ofstream(run) << "x";
             return true;
         },
         {}},
        {"a link to this user's folder",
         [](const std::filesystem::path& run) {
             std::filesystem::create_directory(run.parent_path() / "real");
             // The link's target is relative, so it resolves next to the link, in the test's
             // folder.
             std::filesystem::create_directory_symlink("real", run);
             return true;
         },
         {}},
        {"another user's",
         [](const std::filesystem::path& run) {
             // Without root this is false and the case is skipped. The mode is set again with
             // chmod because the umask may have cut it in mkdir; the folder ends up writable for
             // this user too, so ownership is what sets it apart.
             return ::geteuid() == 0 && ::mkdir(run.c_str(), 0777) == 0 && ::chown(run.c_str(), 65534, 65534) == 0 &&
                    ::chmod(run.c_str(), 0777) == 0;
         },
         {}},
        {"usable, with the application's name there a file",
         [=](const std::filesystem::path& run) {
             if (!usable(run)) return false;
             std::ofstream(run / "app.lumeran.test") << "x";
             return true;
         },
         {}},
        {"usable, with the application's name there a link",
         [=](const std::filesystem::path& run) {
             if (!usable(run)) return false;
             std::filesystem::create_directory(run.parent_path() / "elsewhere");
             // The target is resolved from inside run, so it leads to the folder made beside run
             // one line earlier.
             std::filesystem::create_directory_symlink("../elsewhere", run / "app.lumeran.test");
             return true;
         },
         {}},
        {"usable", usable, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto run = dir.path() / "run";
        if (!c.make(run)) {
            std::printf("%s: skipped, needs root to make another user's folder\n", c.name);
            continue;
        }
        // The launcher gets these variables and no others, so the folders of whoever runs the
        // tests cannot take part. All of its folders lie in this case's temporary one.
        std::vector<std::string> environment = {"HOME=" + (dir.path() / "home").string(),
                                                "XDG_STATE_HOME=" + (dir.path() / "state").string(),
                                                "XDG_RUNTIME_DIR=" + run.string(), "PATH=/usr/bin:/bin"};
        std::vector<Launch> launches;
        for (int i = 0; i < LAUNCHES; ++i) {
            // With 50 launches this happens before number 25 counting from 0, so half start
            // without the folder and may meet the other half, which start with it. They must still
            // agree on one first copy.
            if (i == LAUNCHES / 2 && c.midway) c.midway(run);
            launches.push_back(start_launch(environment));
            ASSERT_GT(launches.back().pid, 0) << c.name;
        }
        int firsts = 0, laters = 0;
        std::optional<std::size_t> first;
        std::vector<std::string> others;
        // All first lines are read before any input is closed. If the first copy ended while
        // others were still starting, one of those could rightly become first as well and the
        // counts would mean nothing.
        for (std::size_t i = 0; i < launches.size(); ++i) {
            const std::string line = first_line_of(launches[i].output);
            if (line == "first") {
                ++firsts;
                first = i;
            } else if (line == "later") {
                ++laters;
            } else {
                // A launch that could not be executed prints nothing, so it lands here as an empty
                // line.
                others.push_back(line);
            }
        }
        // A later launch has told the first before it prints; a first copy
        // ends once its input closes, so a second one cannot hold the test.
        for (auto& launch : launches) ::close(launch.input);
        std::string took;
        for (std::size_t i = 0; i < launches.size(); ++i) {
            // Returns once the launch has closed its output. For the first copy this is the line
            // it prints at its end.
            const std::string rest = output_of(launches[i].output);
            ::close(launches[i].output);
            if (first && i == *first) took = rest;
            int status = 0;
            ::waitpid(launches[i].pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": a launch ended with " << status;
        }
        EXPECT_EQ(firsts, 1) << c.name;
        EXPECT_EQ(laters, LAUNCHES - 1) << c.name;
        EXPECT_TRUE(others.empty()) << c.name << ": " << (others.empty() ? "" : others[0]);
        // With 50 launches the first must report "took 49": the roles printed by the others are
        // checked against what the first copy itself received.
        EXPECT_EQ(took, "took " + std::to_string(LAUNCHES - 1) + "\n") << c.name << ": every later launch reached it";
        std::printf("%s: %d first, %d later, the first: %s", c.name, firsts, laters, took.c_str());
        struct stat st {};
        // lstat does not follow links, so the case with a link is not mistaken for a folder, and a
        // missing folder fails the first test. What remains is a real folder owned by someone
        // else.
        if (::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != ::getuid())
            EXPECT_FALSE(std::filesystem::exists(run / "app.lumeran.test"))
                << c.name << ": nothing in another's folder";
    }
}

}  // namespace
}  // namespace lumeran
