/*
 * Checks the settings store against real files in temporary folders, covering the bytes it writes,
 * what it does with unreadable files, links and leftover temporaries, and how it behaves when a
 * save fails or is killed. A typical test prepares the disk, opens a store through a
 * StoreRegistry, changes it with set, and lets either save or the timer write it. It then reads
 * the disk back through the helpers of settings_files.h. What lies on disk must be in place before
 * the open, because the load happens there. Most tests use FakeTimers, where time moves only
 * through advance; one uses real timers.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_timers.h"
#include "fakes/memory_watch.h"
#include "fakes/test_app.h"
#include "shell/settings_files.h"
#include "core/diagnostics.h"
#include "core/settings_access.h"
#include "shell/page_store.h"
#include "shell/settings_store.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;
using testing::auto_save_100ms;
using testing::FakeTimers;
using testing::is_json_object;
using testing::kept_aside;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each test gets its own folder, timers and registry. The member order matters: registry is built
// from timers and path from dir, so both must be declared after what they use. The fixture names
// the "app" folder but does not create it, so a test that starts without a file also relies on the
// save to make the folder.
struct StoreFixture : ::testing::Test {
    TempDir dir;
    FakeTimers timers;
    StoreRegistry registry{timers};
    std::filesystem::path path = dir.path() / "app" / "settings.json";
    std::shared_ptr<SettingsStore> open() { return registry.open(path, auto_save_100ms()); }
    // How many times the file was written, seen through its inode changing
    // (every save replaces the file by a rename).
    int writes = 0;
    // Starts at 0, so the first file seen counts as a write, including one the test put there
    // itself. Two saves between two calls of observe count as one, so call it after each step
    // whose writes matter.
    ino_t last_inode = 0;
    void observe() {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_ino != last_inode) {
            ++writes;
            last_inode = st.st_ino;
        }
    }
};

// Works on the text alone, with no store or file. The expected strings fix the two-blank indent,
// the key order, the escapes and the absence of a final newline, so a change in any of these shows
// up here.
TEST(SettingsFileText, PinsTheBytesOfTheFileFormat) {
    struct Case {
        const char* name;
        std::map<std::string, nlohmann::json> entries;
        std::string expected;
    };
    // The keys are given out of order on purpose: the expected text has them as base, id, label,
    // note.
    nlohmann::json slot = {{"note", ""}, {"label", "보고"}, {"id", "report"}, {"base", "report"}};
    const Case cases[] = {
        {"empty store", {}, "{}"},
        {"korean text as utf8", {{"inviteCode", "초대-코드"}}, "{\n  \"inviteCode\": \"초대-코드\"\n}"},
        {"nested keys in byte order",
         {{"slots", nlohmann::json::array({slot})}},
         "{\n  \"slots\": [\n    {\n      \"base\": \"report\",\n      \"id\": \"report\",\n      \"label\": "
         "\"보고\",\n      \"note\": \"\"\n    }\n  ]\n}"},
        {"escapes",
         {{"k", std::string("q\"b\\s/\x01\b\f\n\r\t\x1f\x7f", 14)}},
         "{\n  \"k\": \"q\\\"b\\\\s/\\u0001\\b\\f\\n\\r\\t\\u001f\x7f\"\n}"},
        {"empty containers and scalars",
         {{"a", nlohmann::json::array()}, {"b", nlohmann::json::object()}, {"c", nullptr}, {"d", 5}, {"e", true}},
         "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": null,\n  \"d\": 5,\n  \"e\": true\n}"},
        {"upper-case keys sort before lower-case",
         {{"b", {{"b", 1}, {"B", 2}, {"가", 3}}}},
         "{\n  \"b\": {\n    \"B\": 2,\n    \"b\": 1,\n    \"가\": 3\n  }\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_file_text(c.entries), c.expected) << c.name;
}

TEST_F(StoreFixture, TolerantLoadsGiveAnEmptyStoreAndLeaveTheFileUntouched) {
    // None of these is one whole JSON object: two are valid JSON of another type, one has text
    // after the object and one ends too early.
    const std::pair<const char*, std::string> files[] = {
        {"array", "[1,2]"},
        {"object then stray characters", "{\"a\":1} x"},
        {"not json", "{\"a\":"},
        {"a string", "\"text\""},
    };
    // Each round has its own folder and registry, so no store or copy kept aside carries over from
    // the round before.
    for (const auto& [name, bytes] : files) {
        TempDir own;
        StoreRegistry reg{timers};
        auto p = own.path() / "settings.json";
        write_file(p, bytes);
        auto store = reg.open(p, auto_save_100ms());
        EXPECT_EQ(store->size(), 0u) << name;
        // Compared before the first save, so it shows that the load itself wrote nothing. Only the
        // save below replaces the bytes.
        EXPECT_EQ(read_file(p), bytes) << name;
        store->set("inviteCode", "abc");
        ASSERT_TRUE(store->save()) << name;
        EXPECT_EQ(read_file(p), "{\n  \"inviteCode\": \"abc\"\n}") << name;
    }
}

// A failed save must not lose settings: the value set before it can still be read from the store
// afterwards.
TEST_F(StoreFixture, AFolderInTheFilesPlaceGivesAnEmptyStore) {
    std::filesystem::create_directories(path);
    auto store = open();
    EXPECT_EQ(store->size(), 0u);
    store->set("inviteCode", "abc");
    EXPECT_FALSE(store->save().ok());
    EXPECT_EQ(store->get("inviteCode"), nlohmann::json("abc"));
}

// Opening creates nothing on disk. The save succeeds although neither the file nor its "app"
// folder exists, and it writes even though no key was set.
TEST_F(StoreFixture, MissingFileGivesEmptyStoreAndFirstSaveWritesBraces) {
    auto store = open();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path), "{}");
}

// A key holding null differs from a missing key: get gives a value that is null for the first and
// no value for the second. Keys this code does not know survive the save, but are sorted on the
// way, so "z","a" inside "future" comes back as "a","z".
TEST_F(StoreFixture, UnknownKeysRoundTripAndNullIsAValue) {
    write_file(path, R"({"future":{"z":1,"a":[true]},"shortcut":7,"gone":null})");
    auto store = open();
    ASSERT_TRUE(store->get("gone").has_value());
    EXPECT_TRUE(store->get("gone")->is_null());
    EXPECT_FALSE(store->get("absent").has_value());
    store_shortcut_text(*store, "shift+super+Space");
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path),
              "{\n  \"future\": {\n    \"a\": [\n      true\n    ],\n    \"z\": 1\n  },\n  \"gone\": null,\n"
              "  \"shortcut\": \"shift+super+Space\"\n}");
}

// The second open asks for 200 ms but receives the store already open for that path, with its 100
// ms. Advancing by exactly 100 ms tells the two apart: had the later options won, nothing would be
// written yet.
TEST_F(StoreFixture, OneStorePerPathAndTheFirstOptionsStay) {
    auto first = open();
    StoreOptions page_options;
    page_options.auto_save = 200ms;
    auto second = registry.open(path, page_options);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->options().auto_save, std::chrono::nanoseconds(100ms));
    second->set("lastSlotId", "peer");
    timers.advance(100ms);
    observe();
    EXPECT_EQ(writes, 1) << "a page's change is written 100 ms after it";
}

// Each set restarts the 100 ms wait. The changes fall at 0, 50, 100, 150 and 200 ms and the loop
// ends at 250. The save is then due at 200 + 100 = 300, so nothing is written at 299 and one write
// appears at 300.
TEST_F(StoreFixture, AutomaticSaveWaitsForQuietAfterTheLatestChange) {
    auto store = open();
    for (int i = 0; i < 5; ++i) {
        store->set("n", i);
        timers.advance(50ms);
        observe();
    }
    EXPECT_EQ(writes, 0);
    timers.advance(49ms);
    observe();
    EXPECT_EQ(writes, 0);
    timers.advance(1ms);
    observe();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(read_file(path), "{\n  \"n\": 4\n}");
    // No further change was made, so the timer must not fire again.
    timers.advance(1s);
    observe();
    EXPECT_EQ(writes, 1);
}

// The automatic save was due at 100 ms and the explicit one comes at 30. A timer left running
// would write a second time during the following second and make the count 2.
TEST_F(StoreFixture, ExplicitSaveCancelsThePendingAutomaticSave) {
    auto store = open();
    store->set("inviteCode", "x");
    timers.advance(30ms);
    ASSERT_TRUE(store->save());
    observe();
    timers.advance(1s);
    observe();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(timers.any_pending());
}

// The unreadable file loads as an empty store and nothing is set, so "{}" on disk can only come
// from save_all writing a store without changes.
TEST_F(StoreFixture, ExitSaveWritesEveryOpenStoreEvenUnchanged) {
    write_file(path, "not json");
    auto store = open();
    registry.save_all();
    EXPECT_EQ(read_file(path), "{}");
}

TEST_F(StoreFixture, FailedSaveKeepsThePreviousFileWholeAndTheContentsInMemory) {
    auto store = open();
    store->set("inviteCode", "first");
    ASSERT_TRUE(store->save());
    // A file-size limit stands in for a full disk: the write fails half-way, as root too.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The limit lies between the two contents: the file with "first" takes 27 bytes, the one with
    // the long value 64. Only the soft limit is lowered, so the old one can be restored without
    // special rights.
    small.rlim_cur = 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store->set("inviteCode", "second, and long enough to cross the limit");
    auto saved = store->save();
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit and the handler apply to the whole process, so both are put back before the first
    // check that could fail and write output.
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(saved.error().text.empty());
    EXPECT_EQ(read_file(path), "{\n  \"inviteCode\": \"first\"\n}");
    // One entry in the folder means the settings file alone: the half-written temporary was
    // removed by the failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary left";
    EXPECT_EQ(store->get("inviteCode"), nlohmann::json("second, and long enough to cross the limit"));
    // The same contents save once there is room again, so the earlier failure leaves the store
    // usable.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path), "{\n  \"inviteCode\": \"second, and long enough to cross the limit\"\n}");
}

TEST_F(StoreFixture, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
    write_file(path, "{\"a\":1}");
    // Opens the old file to everyone, so the 0600 checked below cannot have been taken over from
    // the file being replaced.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    auto store = open();
    store->set("b", 2);
    ASSERT_TRUE(store->save());
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the invite code";
}

// A regular file stands where the parent folder is needed. The open still gives a store and the
// problem first shows at the save, whose error text has to name the path in the way.
TEST_F(StoreFixture, SaveFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
    write_file(dir.path() / "blocker", "a file where the folder should be");
    StoreRegistry reg{timers};
    auto store = reg.open(dir.path() / "blocker" / "settings.json", auto_save_100ms());
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find("blocker"), std::string::npos);
}

// Opening twice gives the same store, not two stores writing one file. With the data folder's path
// cleared the open fails, although a store for the earlier path is already open.
TEST(OpenSettingsStore, UsesTheDataFolderAndFailsWithoutOne) {
    testing::TestApp t;
    auto store = open_settings_store(t.app);
    ASSERT_TRUE(store);
    EXPECT_EQ(store.value()->path(), t.shell.data_dir / "settings.json");
    EXPECT_EQ(store.value(), open_settings_store(t.app).value());
    t.shell.data_dir.clear();
    EXPECT_FALSE(open_settings_store(t.app));
}

// The old value may be a number, null or another text; none of them is kept or makes the
// replacement fail.
TEST(StoreShortcutText, ReplacesAValueOfAnyType) {
    for (nlohmann::json before : {nlohmann::json(3), nlohmann::json(nullptr), nlohmann::json("cmd+t")}) {
        testing::TestApp t;
        auto store = open_settings_store(t.app).value();
        store->set("shortcut", before);
        store_shortcut_text(*store, "alt+super+ArrowUp");
        EXPECT_EQ(store->get("shortcut"), nlohmann::json("alt+super+ArrowUp"));
    }
}

TEST(UnreadableSettingsFile, TheFirstSaveKeepsItAsideOnceAndTellsTheObserver) {
    struct Case {
        const char* name;
        std::string bytes;
        bool kept_aside;
        nlohmann::json loaded;  // what the store holds after the load
    };
    // The flag says whether the first save must keep a copy. An empty file counts as unreadable in
    // no useful sense: it loads as an empty store, leaves no copy and the observer hears nothing.
    const Case cases[] = {
        {"trailing comma", "{\"inviteCode\": \"abc\",\n}", true, nlohmann::json::object()},
        {"array", "[{\"inviteCode\": \"abc\"}]", true, nlohmann::json::object()},
        {"invalid utf-8", "{\"inviteCode\": \"ab\xff\xfe\"}", true, nlohmann::json::object()},
        {"object then stray characters", "{\"inviteCode\": \"abc\"} x", true, nlohmann::json::object()},
        {"cut short", "{\"inviteCode\": \"ab", true, nlohmann::json::object()},
        // A byte order mark adds nothing to UTF-8; the parser skips it, so the
        // settings load and the next save writes them without the mark.
        {"byte order mark", "\xef\xbb\xbf{\"inviteCode\": \"abc\"}", false, {{"inviteCode", "abc"}}},
        {"empty file: nothing to keep", "", false, nlohmann::json::object()},
        {"readable object", "{\"inviteCode\": \"abc\"}", false, {{"inviteCode", "abc"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeTimers timers;
        StoreRegistry registry{timers};
        std::vector<SetAside> told;
        registry.set_set_aside_observer([&](const SetAside& s) { told.push_back(s); });
        const auto path = dir.path() / "settings.json";
        write_file(path, c.bytes);
        auto store = registry.open(path, auto_save_100ms());
        // Gathers what the store holds into one object through keys and get, so an unexpected
        // extra key fails the comparison as well as a missing one.
        nlohmann::json held = nlohmann::json::object();
        for (const auto& key : store->keys()) held[key] = *store->get(key);
        EXPECT_EQ(held, c.loaded) << c.name;
        EXPECT_EQ(read_file(path), c.bytes) << c.name << ": the load leaves the file as it is";

        store->set("lastSlotId", "peer");
        ASSERT_TRUE(store->save()) << c.name;
        // The second save is there to show that the copy is made once. By then the path holds a
        // readable file, and neither another copy nor another call of the observer may follow.
        ASSERT_TRUE(store->save()) << c.name;
        EXPECT_TRUE(is_json_object(read_file(path))) << c.name;
        EXPECT_EQ(nlohmann::json::parse(read_file(path))["lastSlotId"], "peer") << c.name;
        const auto aside = kept_aside(path);
        if (!c.kept_aside) {
            EXPECT_TRUE(aside.empty()) << c.name;
            EXPECT_TRUE(told.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << c.name << ": kept once, not at every save";
        EXPECT_EQ(read_file(aside[0]), c.bytes) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name << ": the copy may hold the invite code";
        ASSERT_EQ(told.size(), 1u) << c.name;
        // The observer is given both the settings path and the very path of the copy, so a message
        // built from them points to a file that exists.
        EXPECT_EQ(told[0].file, path) << c.name;
        EXPECT_EQ(told[0].kept_as, aside[0]) << c.name;
    }
}

// Three unreadable files in turn at one path must leave three copies, so a new copy needs a name
// that is still free.
TEST(UnreadableSettingsFile, AnEarlierCopyKeptAsideIsNeverReplaced) {
    TempDir dir;
    FakeTimers timers;
    const auto path = dir.path() / "settings.json";
    for (const char* bytes : {"[1]", "[2]", "[3]"}) {
        // A fresh registry in each round makes the open read the file again; the previous one
        // would hand back the store it already has for this path. Nothing is set, so the save
        // alone is enough to move the unreadable bytes aside.
        StoreRegistry registry{timers};
        write_file(path, bytes);
        ASSERT_TRUE(registry.open(path, auto_save_100ms())->save());
    }
    std::vector<std::string> copies;
    for (const auto& aside : kept_aside(path)) copies.push_back(read_file(aside));
    // Sorted by contents, because the test does not rely on the copies' names following the order
    // in which they were made.
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"[1]", "[2]", "[3]"}));
}

TEST(UnreadableSettingsFile, TheExitSaveKeepsItAsideAndTheLogSaysSo) {
    testing::TestApp t;
    // Has to be connected before save_all below, since the copy is made, and reported, during that
    // save.
    log_set_aside_files(t.app);
    // Sets the time the log line starts with: 77 seconds after the epoch gives the "77 " expected
    // below.
    t.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(77)));
    const auto path = t.shell.data_dir / "settings.json";
    write_file(path, "{\"inviteCode\": \"abc\",}");
    ASSERT_TRUE(open_settings_store(t.app));
    t.stores.save_all();
    const auto aside = kept_aside(path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), "{\"inviteCode\": \"abc\",}");
    EXPECT_EQ(read_file(path), "{}");
    // Compares the whole log, so a second line about the same file would fail as well.
    EXPECT_EQ(read_file(t.shell.log_dir / DIAGNOSTICS_FILE_NAME),
              "77 settings: could not read " + path.string() + ", kept it as " + aside[0].string() + "\n");
}

// Of the names below only two vanish: those with hexadecimal digits between ".settings.json." and
// ".tmp". "notes" is not hexadecimal, the empty middle has no digits, and the rest differ in their
// start or end. The removal happens at the open, with no save.
TEST(SettingsStoreTemporaries, TheLoadRemovesOnlyTheStoresOwnLeftovers) {
    TempDir dir;
    FakeTimers timers;
    StoreRegistry registry{timers};
    const auto path = dir.path() / "settings.json";
    write_file(path, "{\"a\": 1}");
    for (const char* name : {".settings.json.3f2a9c0d1e.tmp", ".settings.json.0.tmp", ".settings.json.notes.tmp",
                             ".settings.json..tmp", ".other.json.3f2a.tmp", ".settings.json.3f2a.tmp.bak", "keep.tmp"})
        write_file(dir.path() / name, "{\"inviteCode\": \"secret\"}");
    // The name fits the pattern, but this is a folder, and it must survive the load.
    std::filesystem::create_directory(dir.path() / ".settings.json.abcd.tmp");
    auto store = registry.open(path, auto_save_100ms());
    EXPECT_EQ(store->get("a"), nlohmann::json(1));
    EXPECT_EQ(
        names_in(dir.path()),
        (std::vector<std::string>{".other.json.3f2a.tmp", ".settings.json..tmp", ".settings.json.3f2a.tmp.bak",
                                  ".settings.json.abcd.tmp", ".settings.json.notes.tmp", "keep.tmp", "settings.json"}));
}

// Starts the saver on the file and gives its pid once its first save is done.
pid_t start_saver(const std::filesystem::path& file) {
    // The pipe is how the saver reports back: the child's standard output becomes its write end,
    // and the parent waits for one byte on the other.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    // If execl fails, the child leaves through _exit, which skips the exit handlers and the
    // buffered output it inherited from the test process.
    if (pid == 0) {
        ::dup2(ready[1], 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::execl(STORE_SAVER, STORE_SAVER, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The read blocks until the saver writes or ends. The parent has closed its own write end just
    // above; with that still open, a saver that died early would never produce an end of file and
    // the test would hang.
    char byte;
    const bool saved = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return saved ? pid : -1;
}

// The settings file must be whole after a kill at an arbitrary moment. Waiting for the first save
// in start_saver ensures that there is a file to check even when the kill follows at once.
TEST(SettingsStoreKills, AKilledSaveLeavesAWholeFileAndTheNextLoadRemovesItsTemporary) {
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    std::mt19937 random{std::random_device{}()};
    int rounds_with_temporary = 0;
    constexpr int ROUNDS = 200;
    for (int round = 0; round < ROUNDS; ++round) {
        const pid_t saver = start_saver(path);
        ASSERT_GT(saver, 0) << "round " << round;
        // A wait of 0 to 2999 microseconds makes the kills land at different points of a save. The
        // seed differs from run to run, so a failing round cannot be replayed exactly.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(saver, SIGKILL);
        int status = 0;
        ::waitpid(saver, &status, 0);
        // Were the saver to exit by itself, the round would prove nothing about kills, so that
        // counts as a failure.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saver stopped on its own";
        const auto text = read_file(path);
        // Parsing without exceptions gives a discarded value for broken text. That is not an
        // object, so a half-written file fails the next check with its first 80 characters shown.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(parsed.is_object() && parsed.contains("inviteCode"))
            << "round " << round << ": " << text.substr(0, 80);
        for (const auto& name : names_in(dir.path()))
            if (name.ends_with(".tmp")) {
                // Counts rounds, not files, hence the break. The number is only printed, because
                // whether a kill leaves a temporary depends on timing.
                ++rounds_with_temporary;
                break;
            }
        EXPECT_TRUE(kept_aside(path).empty()) << "round " << round;
    }
    FakeTimers timers;
    StoreRegistry registry{timers};
    auto store = registry.open(path, auto_save_100ms());
    EXPECT_TRUE(store->get("inviteCode").has_value());
    // A single load has to clear whatever the kills left, so only the settings file remains.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    std::printf("%d of %d kills left a temporary behind before the next load\n", rounds_with_temporary, ROUNDS);
}

TEST(SettingsStoreLinks, ASaveReplacesTheFileBehindTheLinkAndKeepsTheLink) {
    struct Case {
        const char* name;
        const char* link_target;  // as written in the link
        const char* file;         // where the settings end up, inside the test folder
        const char* second_link;  // a link in the middle of the chain, or none
        bool file_exists;
    };
    // Relative targets are resolved from the folder the link lies in. From data/,
    // "../dotfiles/middle.json" leads to dotfiles/middle.json, and that link's
    // "../store/real.json" leads on to store/real.json. In the dangling case the save has to
    // create the file the link points to.
    const Case cases[] = {
        {"relative link", "../dotfiles/lumeran.json", "dotfiles/lumeran.json", nullptr, true},
        {"absolute link", "@/dotfiles/lumeran.json", "dotfiles/lumeran.json", nullptr, true},
        {"link to a link", "../dotfiles/middle.json", "store/real.json", "../store/real.json", true},
        {"dangling link", "../dotfiles/new.json", "dotfiles/new.json", nullptr, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeTimers timers;
        StoreRegistry registry{timers};
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "dotfiles");
        const auto link = dir.path() / "data" / "settings.json";
        const auto file = dir.path() / c.file;
        std::string target = c.link_target;
        // The "@" stands for the test folder, whose path is known only at run time.
        if (target.starts_with('@')) target = dir.path().string() + target.substr(1);
        std::filesystem::create_symlink(target, link);
        if (c.second_link) std::filesystem::create_symlink(c.second_link, dir.path() / "dotfiles" / "middle.json");
        if (c.file_exists) write_file(file, "{\"inviteCode\": \"abc\"}");

        auto store = registry.open(link, auto_save_100ms());
        store->set("lastSlotId", "peer");
        ASSERT_TRUE(store->save()) << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        // The text of the link must be unchanged too, so a relative link stays relative.
        EXPECT_EQ(std::filesystem::read_symlink(link), target) << c.name;
        auto saved = nlohmann::json::parse(read_file(file), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << c.name;
        EXPECT_EQ(saved["lastSlotId"], "peer") << c.name;
        if (c.file_exists) {
            // The old key shows that the load read through the link as well; a save into an empty
            // store would have lost it.
            EXPECT_EQ(saved["inviteCode"], "abc") << c.name;
        }
        // Neither the link's folder nor the one holding the real file, checked next, may keep a
        // temporary.
        EXPECT_EQ(names_in(dir.path() / "data"), std::vector<std::string>{"settings.json"}) << c.name;
        for (const auto& name : names_in(file.parent_path()))
            EXPECT_FALSE(name.ends_with(".tmp")) << c.name << " " << name;
    }
}

// The links point at each other, so no real file is ever reached. The open still gives a store;
// the save must fail and not replace either link by a file.
TEST(SettingsStoreLinks, ALoopOfLinksFailsTheSaveAndKeepsBoth) {
    TempDir dir;
    FakeTimers timers;
    StoreRegistry registry{timers};
    std::filesystem::create_symlink("b.json", dir.path() / "a.json");
    std::filesystem::create_symlink("a.json", dir.path() / "b.json");
    auto store = registry.open(dir.path() / "a.json", auto_save_100ms());
    EXPECT_FALSE(store->save());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "a.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "b.json"));
}

TEST(StoreDefaults, AKeyTheFileLacksGivesThePagesDefault) {
    TempDir dir;
    FakeTimers timers;
    StoreRegistry registry{timers};
    write_file(dir.path() / "prefs.json", "{\"kept\": 1}");
    PageStores pages{registry, dir.path()};
    // The page's defaults name one key the file lacks and one it has, so both outcomes show. The
    // load answers with the id that the get calls below pass as "rid".
    auto rid =
        pages.run("load", {{"path", "prefs.json"}, {"options", {{"defaults", {{"theme", "dark"}, {"kept", 2}}}}}});
    ASSERT_TRUE(rid) << rid.error().text;
    // Each get answers with a pair: the value and whether there is one. A default counts as
    // present, so "theme" gives true, while a key in neither place gives null and false.
    auto get = [&](const char* key) { return pages.run("get", {{"rid", *rid}, {"key", key}}).value(); };
    EXPECT_EQ(get("theme"), nlohmann::json::parse(R"(["dark",true])"));
    EXPECT_EQ(get("kept"), nlohmann::json::parse("[1,true]")) << "the file's value wins";
    EXPECT_EQ(get("other"), nlohmann::json::parse("[null,false]"));
}

TEST(OpenSettingsStore, TheRealTimerSavesAChangeOnItsOwn) {
    testing::TestApp t;
    StoreRegistry real{real_timers()};
    // Takes the test app's parts but puts in the registry with real timers; the app's own registry
    // would not save by itself.
    auto app = std::make_shared<App>(App{t.shell, t.shortcuts, t.app->platform, real, t.app->rewrite_state});
    auto store = open_settings_store(app);
    ASSERT_TRUE(store);
    EXPECT_EQ(store.value()->options().auto_save, std::chrono::nanoseconds(100ms));
    store.value()->set("lastSlotId", "peer");
    const auto path = t.shell.data_dir / "settings.json";
    // No save is asked for: only the automatic one can write the file.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
    // The loop above gives up after 500 waits of 10 ms, about 5 seconds, far more than the 100 ms
    // needed. Waiting for the name is enough, because a save renames a finished file into place.
    EXPECT_EQ(read_file(path), "{\n  \"lastSlotId\": \"peer\"\n}");
}

TEST(PrivateModes, TheSettingsAndLogFoldersAndTheLogAreTheUsersAlone) {
    // Under this mask a folder made with the usual 0777 would come out as 0755 and a file made
    // with 0666 as 0644, so the stricter modes expected below cannot come from the mask.
    const mode_t before = ::umask(022);
    testing::TestApp t;
    // Two levels that the test does not create, so the modes of the parent folders made along the
    // way are checked too. The paths are set before the open, which takes its file from data_dir.
    t.shell.data_dir = t.home.path() / "share" / "app";
    t.shell.log_dir = t.home.path() / "state" / "app";
    auto store = open_settings_store(t.app);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store.value()->save());
    append_diagnostics_line(t.app, "replace: org.example.Editor chars=5");
    ::umask(before);
    const std::pair<std::filesystem::path, mode_t> expected[] = {
        {t.home.path() / "share", 0700}, {t.shell.data_dir, 0700}, {t.shell.data_dir / "settings.json", 0600},
        {t.home.path() / "state", 0700}, {t.shell.log_dir, 0700},  {t.shell.log_dir / DIAGNOSTICS_FILE_NAME, 0600},
    };
    for (const auto& [path, mode] : expected) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
}

}  // namespace
}  // namespace lumeran
