/*
 * Gives a test one object that owns the fakes and the application built over them. The constructor
 * points the shell's data and log folders into a randomly named temporary folder, adds two windows
 * unless told not to, and builds the application last. Members are destroyed in reverse order, so
 * the folder goes only after everything declared below it.
 */
#pragma once
// Every fake wired into one application handle, with temporary folders.

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/app.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_timers.h"

namespace lumeran::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ =
            std::filesystem::temp_directory_path() / ("lumeran-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error code the removal reports failure instead of throwing, since an exception
        // leaving a destructor would end the test process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct TestApp {
    TempDir home;
    FakeShell shell;
    FakeShortcutService shortcuts;
    FakeClock clock;
    FakePasteboard pasteboard;
    FakeKeyboard keyboard;
    FakeWorkspace workspace;
    FakeAccessibility accessibility;
    FakeDesktop desktop;
    FakeTimers timers;
    // Members are built in declaration order, so timers must stay above this line.
    StoreRegistry stores{timers};
    AppHandle app;

    explicit TestApp(bool with_windows = true) {
        shell.data_dir = home.path() / "data";
        shell.log_dir = home.path() / "logs";
        if (with_windows) {
            shell.add_window("popup");
            shell.add_window("settings");
        }
        app = std::make_shared<App>(App{shell, shortcuts,
                                        Platform{clock, pasteboard, keyboard, workspace, accessibility, desktop},
                                        stores, std::make_shared<RewriteState>()});
    }
    std::uint64_t generation() const { return app->rewrite_state->generation.load(); }
};

}  // namespace lumeran::testing
