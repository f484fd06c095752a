/*
 * Checks the exact form of a diagnostics line and that appending one copes with a log folder that
 * is gone or cannot be made. The form test compares diagnostics_line with a table of strings. The
 * append tests run append_diagnostics_line on a TestApp, whose fake clock supplies the timestamp
 * and whose shell names the folder, then look at the result on disk.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "fakes/test_app.h"

namespace lumeran {
namespace {

using namespace std::chrono;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DiagnosticsLine, Form) {
    struct Case {
        const char* name;
        system_clock::time_point now;
        std::string message;
        std::string expected;
    };
    // Milliseconds are dropped, so 1700000123999 ms gives 1700000123, and a time before the epoch
    // gives 0 instead of a negative number.
    const Case cases[] = {
        {"whole seconds", system_clock::time_point(milliseconds(1'700'000'123'999)), "grab: x", "1700000123 grab: x\n"},
        {"epoch", system_clock::time_point{}, "m", "0 m\n"},
        {"before the epoch", system_clock::time_point(seconds(-86400)), "m", "0 m\n"},
        {"just before the epoch", system_clock::time_point(milliseconds(-1)), "m", "0 m\n"},
        {"line feed kept", system_clock::time_point(seconds(5)), "a\nb", "5 a\nb\n"},
        {"empty message", system_clock::time_point(seconds(5)), "", "5 \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnostics_line(c.now, c.message), c.expected) << c.name;
}

TEST(AppendDiagnosticsLine, AppendsAndRecreatesARemovedFolder) {
    testing::TestApp t;
    t.clock.set_wall(system_clock::time_point(seconds(42)));
    append_diagnostics_line(t.app, "replace: org.example.Editor chars=5");
    append_diagnostics_line(t.app, "second");
    const auto file = t.shell.log_dir / "diagnostics.log";
    EXPECT_EQ(read_file(file), "42 replace: org.example.Editor chars=5\n42 second\n");
    // The earlier lines go with the folder, so the next append has to create folder and file again
    // and leaves a single line.
    std::filesystem::remove_all(t.shell.log_dir);
    append_diagnostics_line(t.app, "again");
    EXPECT_EQ(read_file(file), "42 again\n");
}

TEST(AppendDiagnosticsLine, NeverFailsItsCaller) {
    testing::TestApp t;
    t.shell.log_dir.clear();
    append_diagnostics_line(t.app, "no log folder");
    testing::TestApp blocked;
    std::ofstream(blocked.home.path() / "file") << "x";
    // A regular file stands where the parent folder would be, so creating the folder below it
    // fails.
    blocked.shell.log_dir = blocked.home.path() / "file" / "logs";
    append_diagnostics_line(blocked.app, "folder cannot be made");
    EXPECT_FALSE(std::filesystem::exists(blocked.shell.log_dir));
}

}  // namespace
}  // namespace lumeran
