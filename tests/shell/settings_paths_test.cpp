// The settings path as whatever lies there: a FIFO, a device, a socket, a
// folder, a link to each, a file over the bound and nesting too deep. Only
// a regular file is read or replaced, and nothing else is touched.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_timers.h"
#include "fakes/memory_watch.h"
#include "fakes/test_app.h"
#include "shell/settings_files.h"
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

// What lies at a path, links not followed: enough to tell it was left as it
// was, and not replaced by a regular file or moved.
struct Identity {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    dev_t device = 0;
    std::string link;
    bool operator==(const Identity&) const = default;
};
Identity identity_of(const std::filesystem::path& path) {
    Identity found;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return found;
    found = {true, st.st_mode & S_IFMT, st.st_ino, st.st_rdev, {}};
    if (S_ISLNK(st.st_mode)) found.link = std::filesystem::read_symlink(path).string();
    return found;
}

// "{"a": [[...]]}": an object holding arrays, `depth` levels in all.
std::string nested(std::size_t depth, const std::string& innermost = "") {
    return "{\"a\": " + std::string(depth - 1, '[') + innermost + std::string(depth - 1, ']') + "}";
}

// "1,1,…,1": this many numbers for an array.
std::string ones(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "1" : ",1";
    return text;
}

TEST(SettingsPathsOfEveryKind, OnlyARegularFileIsReadOrReplaced) {
    enum class Outcome { left_as_it_is, kept_aside, read };
    struct Case {
        const char* name;
        // Makes what lies at the path (inside the folder); false: this machine does not allow it.
        std::function<bool(const std::filesystem::path& folder, const std::filesystem::path& path)> make;
        Outcome outcome;
    };
    const auto fifo = [](const std::filesystem::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; };
    // The null device's and the zero device's numbers, made here: reading the
    // latter never ends.
    const auto zero_device = [](const std::filesystem::path& at) {
        return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    };
    const auto socket_file = [](const std::filesystem::path& at) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    const auto linked = [](auto make) {
        return [make](const std::filesystem::path& folder, const std::filesystem::path& path) {
            std::filesystem::create_symlink("elsewhere", path);
            return make(folder / "elsewhere");
        };
    };
    const auto at_path = [](auto make) {
        return [make](const std::filesystem::path&, const std::filesystem::path& path) { return make(path); };
    };
    const auto bytes = [](std::string text) {
        return [text](const std::filesystem::path&, const std::filesystem::path& path) {
            write_file(path, text);
            return true;
        };
    };
    const auto folder = [](const std::filesystem::path& at) { return std::filesystem::create_directory(at); };
    const Case cases[] = {
        {"a FIFO", at_path(fifo), Outcome::left_as_it_is},
        {"a link to a FIFO", linked(fifo), Outcome::left_as_it_is},
        {"a device", at_path(zero_device), Outcome::left_as_it_is},
        {"a link to a device", linked(zero_device), Outcome::left_as_it_is},
        {"a socket", at_path(socket_file), Outcome::left_as_it_is},
        {"a folder", at_path(folder), Outcome::left_as_it_is},
        {"a link to a folder", linked(folder), Outcome::left_as_it_is},
        {"a file just over the bound", bytes("{\"a\": \"" + std::string(SETTINGS_MAX_BYTES - 8, 'x') + "\"}"),
         Outcome::kept_aside},
        // Sparse: 256 MiB to read that take no room on the disk.
        {"a file far over the bound",
         [](const std::filesystem::path&, const std::filesystem::path& path) {
             write_file(path, "{\"a\": \"");
             return ::truncate(path.c_str(), off_t(256) << 20) == 0;
         },
         Outcome::kept_aside},
        {"nesting one level too deep", bytes(nested(SETTINGS_MAX_DEPTH + 1)), Outcome::kept_aside},
        {"nesting 55,000 levels deep", bytes(nested(55'000)), Outcome::kept_aside},
        // Deep enough that its saved form, two blanks a level on every line,
        // would pass the bound.
        {"a saved form over the bound", bytes(nested(400, ones(25'000))), Outcome::kept_aside},
        {"nesting at the bound", bytes(nested(SETTINGS_MAX_DEPTH)), Outcome::read},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.path() / "settings.json";
        if (!c.make(dir.path(), path)) {
            std::printf("%s: skipped, this machine does not let the test make it (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        const Identity before = identity_of(path);
        const Identity behind = identity_of(dir.path() / "elsewhere");
        std::string original;
        if (c.outcome != Outcome::left_as_it_is && before.type == S_IFREG) original = read_file(path, 1 << 20);

        FakeTimers timers;
        StoreRegistry registry{timers};
        std::vector<SetAside> told;
        registry.set_set_aside_observer([&](const SetAside& s) { told.push_back(s); });
        testing::MemoryWatch memory;
        auto opening = std::async(std::launch::async, [&] { return registry.open(path, auto_save_100ms()); });
        if (opening.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the load never ended";
            // Whoever waits on a FIFO is let go by a writer that closes at once.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            opening.wait();
            continue;
        }
        auto store = opening.get();
        const std::size_t growth = memory.growth();
        // Only a regular file is read at all, and at most the bound of it.
        EXPECT_LT(growth, std::size_t(c.outcome == Outcome::left_as_it_is ? 4 : 64) << 20) << c.name;
        std::printf("%s: the load grew the memory by %zu KiB\n", c.name, growth >> 10);

        if (c.outcome == Outcome::read) {
            EXPECT_EQ(store->size(), 1u) << c.name;
        } else {
            EXPECT_EQ(store->size(), 0u) << c.name;
        }
        EXPECT_EQ(identity_of(path), before) << c.name << ": the load leaves it as it is";
        store->set("inviteCode", "abc");
        const Status first = store->save();
        const Status second = store->save();

        switch (c.outcome) {
            case Outcome::left_as_it_is:
                ASSERT_FALSE(first.ok()) << c.name;
                EXPECT_NE(first.error().text.find("not a regular file"), std::string::npos)
                    << c.name << ": " << first.error().text;
                EXPECT_FALSE(second.ok()) << c.name;
                EXPECT_EQ(identity_of(path), before) << c.name << ": never replaced";
                EXPECT_EQ(identity_of(dir.path() / "elsewhere"), behind)
                    << c.name << ": what the link leads to neither";
                EXPECT_TRUE(kept_aside(path).empty()) << c.name << ": nor moved";
                EXPECT_EQ(store->get("inviteCode"), nlohmann::json("abc")) << c.name << ": the settings stay in memory";
                ASSERT_EQ(told.size(), 1u) << c.name << ": said once";
                EXPECT_EQ(told[0].kept_as, std::filesystem::path()) << c.name;
                break;
            case Outcome::kept_aside: {
                ASSERT_TRUE(first.ok()) << c.name << ": " << first.error().text;
                const auto aside = kept_aside(path);
                ASSERT_EQ(aside.size(), 1u) << c.name;
                EXPECT_EQ(identity_of(aside[0]), before) << c.name << ": the original file is kept";
                EXPECT_TRUE(read_file(aside[0], 1 << 20) == original) << c.name << ": with its bytes";
                EXPECT_EQ(read_file(path), "{\n  \"inviteCode\": \"abc\"\n}") << c.name;
                EXPECT_EQ(told.size(), 1u) << c.name;
                break;
            }
            case Outcome::read: {
                ASSERT_TRUE(first.ok()) << c.name;
                EXPECT_TRUE(kept_aside(path).empty()) << c.name;
                // What the store wrote, it reads back whole.
                StoreRegistry again{timers};
                auto reread = again.open(path, auto_save_100ms());
                EXPECT_EQ(reread->size(), 2u) << c.name;
                EXPECT_EQ(reread->get("a"), store->get("a")) << c.name;
                EXPECT_TRUE(kept_aside(path).empty()) << c.name;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace lumeran
