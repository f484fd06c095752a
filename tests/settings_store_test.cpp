/*
 * Exercises the settings store against real files in temporary folders, while fake timers let a
 * test step through the auto-save delay without waiting. A test opens a store through a registry,
 * which hands back the same store for the same path, changes it in memory and then saves it
 * outright, by advancing the timers or by the registry's save of all stores. The bytes on disk are
 * compared with the exact expected text. The last tests go through the application object, which
 * picks the path from the shell's data folder.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "settings_access.h"
#include "shell/settings_store.h"

namespace lumeran {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimers;
using testing::TempDir;

// A file that is missing or can't be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in place before a store opens the path.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

StoreOptions auto_save_100ms() {
    StoreOptions options;
    options.auto_save = 100ms;
    return options;
}

// Member order matters: the registry is built from the timers and the path from the folder, so
// each must be declared after what it uses.
struct StoreFixture : ::testing::Test {
    TempDir dir;
    FakeTimers timers;
    StoreRegistry registry{timers};
    std::filesystem::path path = dir.path() / "app" / "settings.json";
    std::shared_ptr<SettingsStore> open() { return registry.open(path, auto_save_100ms()); }
    // How many times the file was written, seen through its inode changing
    // (every save replaces the file by a rename).
    int writes = 0;
    // Starts at 0, so the first file seen counts as a write, even one a test put there itself.
    // Tests that count writes start without a file.
    ino_t last_inode = 0;
    // One call adds at most one, however many saves came before it, so call it after each step
    // that may write. A missing file changes nothing.
    void observe() {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && st.st_ino != last_inode) {
            ++writes;
            last_inode = st.st_ino;
        }
    }
};

TEST(SettingsFileText, PinsTheBytesOfTheFileFormat) {
    struct Case {
        const char* name;
        std::map<std::string, nlohmann::json> entries;
        std::string expected;
    };
    // The keys are given out of order on purpose; the expected text has them sorted.
    nlohmann::json slot = {{"note", ""}, {"label", "보고"}, {"id", "report"}, {"base", "report"}};
    const Case cases[] = {
        {"empty store", {}, "{}"},
        {"korean text as utf8", {{"inviteCode", "초대-코드"}}, "{\n  \"inviteCode\": \"초대-코드\"\n}"},
        {"nested keys in byte order",
         {{"slots", nlohmann::json::array({slot})}},
         "{\n  \"slots\": [\n    {\n      \"base\": \"report\",\n      \"id\": \"report\",\n      \"label\": "
         "\"보고\",\n      \"note\": \"\"\n    }\n  ]\n}"},
        {"escapes", {{"k", std::string("q\"b\\s/\x01\b\f\n\r\t\x1f\x7f", 14)}},
         "{\n  \"k\": \"q\\\"b\\\\s/\\u0001\\b\\f\\n\\r\\t\\u001f\x7f\"\n}"},
        {"empty containers and scalars",
         {{"a", nlohmann::json::array()}, {"b", nlohmann::json::object()}, {"c", nullptr}, {"d", 5}, {"e", true}},
         "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": null,\n  \"d\": 5,\n  \"e\": true\n}"},
        {"upper-case keys sort before lower-case", {{"b", {{"b", 1}, {"B", 2}, {"가", 3}}}},
         "{\n  \"b\": {\n    \"B\": 2,\n    \"b\": 1,\n    \"가\": 3\n  }\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_file_text(c.entries), c.expected) << c.name;
}

TEST_F(StoreFixture, TolerantLoadsGiveAnEmptyStoreAndLeaveTheFileUntouched) {
    const std::pair<const char*, std::string> files[] = {
        {"array", "[1,2]"},
        {"object then stray characters", "{\"a\":1} x"},
        {"not json", "{\"a\":"},
        {"a string", "\"text\""},
    };
    for (const auto& [name, bytes] : files) {
        TempDir own;
        StoreRegistry reg{timers};
        auto p = own.path() / "settings.json";
        write_file(p, bytes);
        auto store = reg.open(p, auto_save_100ms());
        EXPECT_EQ(store->size(), 0u) << name;
        // Checked before any change: loading alone must not rewrite a file it could not use. The
        // save below then replaces it.
        EXPECT_EQ(read_file(p), bytes) << name;
        store->set("inviteCode", "abc");
        ASSERT_TRUE(store->save()) << name;
        EXPECT_EQ(read_file(p), "{\n  \"inviteCode\": \"abc\"\n}") << name;
    }
}

TEST_F(StoreFixture, AFolderInTheFilesPlaceGivesAnEmptyStore) {
    std::filesystem::create_directories(path);
    auto store = open();
    EXPECT_EQ(store->size(), 0u);
    store->set("inviteCode", "abc");
    // A regular file can't be renamed over a folder, so the save must report failure, and the
    // value must stay in memory.
    EXPECT_FALSE(store->save().ok());
    EXPECT_EQ(store->get("inviteCode"), nlohmann::json("abc"));
}

TEST_F(StoreFixture, MissingFileGivesEmptyStoreAndFirstSaveWritesBraces) {
    auto store = open();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path), "{}");
}

TEST_F(StoreFixture, UnknownKeysRoundTripAndNullIsAValue) {
    write_file(path, R"({"future":{"z":1,"a":[true]},"shortcut":7,"gone":null})");
    auto store = open();
    // A stored null is a present value holding null, while an absent key gives no value at all.
    ASSERT_TRUE(store->get("gone").has_value());
    EXPECT_TRUE(store->get("gone")->is_null());
    EXPECT_FALSE(store->get("absent").has_value());
    store_shortcut_text(*store, "shift+super+Space");
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path),
              "{\n  \"future\": {\n    \"a\": [\n      true\n    ],\n    \"z\": 1\n  },\n  \"gone\": null,\n"
              "  \"shortcut\": \"shift+super+Space\"\n}");
}

TEST_F(StoreFixture, OneStorePerPathAndTheFirstOptionsStay) {
    auto first = open();
    StoreOptions page_options;
    page_options.auto_save = 200ms;
    auto second = registry.open(path, page_options);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->options().auto_save, std::chrono::nanoseconds(100ms));
    // With the second caller's 200 ms in force, nothing would be written yet after the 100 ms
    // below.
    second->set("lastSlotId", "peer");
    timers.advance(100ms);
    observe();
    EXPECT_EQ(writes, 1) << "a page's change is written 100 ms after it";
}

TEST_F(StoreFixture, AutomaticSaveWaitsForQuietAfterTheLatestChange) {
    auto store = open();
    // Changes fall at 0, 50, 100, 150 and 200 ms, each restarting the 100 ms wait. The loop ends
    // at 250 ms, so the save is due at 300: none at 299, one at 300, holding the last value, 4.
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
    timers.advance(1s);
    observe();
    EXPECT_EQ(writes, 1);
}

TEST_F(StoreFixture, ExplicitSaveCancelsThePendingAutomaticSave) {
    auto store = open();
    store->set("inviteCode", "x");
    timers.advance(30ms);
    ASSERT_TRUE(store->save());
    // Counted before time moves on, so that a second write by the automatic save, due at 100 ms,
    // would show up as another.
    observe();
    timers.advance(1s);
    observe();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(timers.any_pending());
}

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
    // By default this signal ends the process when a write crosses the limit; ignored, the write
    // fails with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so it can be raised again without privileges.
    rlimit small = before;
    // The first text takes 27 bytes and fits; the second takes 64 and does not.
    small.rlim_cur = 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store->set("inviteCode", "second, and long enough to cross the limit");
    // The result is kept and checked only after the limit and handler are restored, because both
    // apply to the whole process, test output to a file included.
    auto saved = store->save();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(saved.error().text.empty());
    EXPECT_EQ(read_file(path), "{\n  \"inviteCode\": \"first\"\n}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary left";
    EXPECT_EQ(store->get("inviteCode"), nlohmann::json("second, and long enough to cross the limit"));
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(path), "{\n  \"inviteCode\": \"second, and long enough to cross the limit\"\n}");
}

TEST_F(StoreFixture, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
    write_file(path, "{\"a\":1}");
    // Opens the old file to everyone, so the 0600 below shows that the mode is not carried over
    // from the file replaced.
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
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the invite code";
}

TEST_F(StoreFixture, SaveFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
    // A regular file where the parent folder belongs makes creating that folder fail; the error
    // text must name the path.
    write_file(dir.path() / "blocker", "a file where the folder should be");
    StoreRegistry reg{timers};
    auto store = reg.open(dir.path() / "blocker" / "settings.json", auto_save_100ms());
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find("blocker"), std::string::npos);
}

TEST(OpenSettingsStore, UsesTheDataFolderAndFailsWithoutOne) {
    testing::TestApp t;
    auto store = open_settings_store(t.app);
    ASSERT_TRUE(store);
    EXPECT_EQ(store.value()->path(), t.shell.data_dir / "settings.json");
    EXPECT_EQ(store.value(), open_settings_store(t.app).value());
    // The store is still held open here, yet opening must fail once the shell has no data folder.
    t.shell.data_dir.clear();
    EXPECT_FALSE(open_settings_store(t.app));
}

TEST(StoreShortcutText, ReplacesAValueOfAnyType) {
    // Number, null and string each start from a new application, so no case sees another's value.
    for (nlohmann::json before : {nlohmann::json(3), nlohmann::json(nullptr), nlohmann::json("cmd+t")}) {
        testing::TestApp t;
        auto store = open_settings_store(t.app).value();
        store->set("shortcut", before);
        store_shortcut_text(*store, "alt+super+ArrowUp");
        EXPECT_EQ(store->get("shortcut"), nlohmann::json("alt+super+ArrowUp"));
    }
}

}  // namespace
}  // namespace lumeran
