#pragma once
// The application over the real X11 platform and shortcut service, with the
// fake shell standing in for GTK: what the road tests drive.

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/shortcut.h"
#include "core/windows.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_timers.h"
#include "fakes/test_app.h"
#include "platform/x11/x11_fixture.h"
#include "platform/x11/x11_platform.h"

namespace lumeran::x11 {

// The application handle over the real platform and shortcut service, with
// the fake shell standing in for GTK.
struct RealRoad {
    lumeran::testing::TempDir home;
    lumeran::testing::FakeShell shell;
    lumeran::testing::FakeTimers timers;
    StoreRegistry stores{timers};
    std::unique_ptr<X11Platform> platform;
    std::unique_ptr<ShortcutService> shortcuts;
    AppHandle app;
    int presses = 0;  // main thread only

    RealRoad() {
        shell.data_dir = home.path() / "data";
        shell.log_dir = home.path() / "logs";
        shell.add_window(POPUP_LABEL);
        shell.add_window(SETTINGS_LABEL);
        platform = std::move(create_x11_platform({.atspi_reader = LUMERAN_ATSPI_READER_PATH})).value();
        shortcuts = make_shortcut_service(shell);
        app = std::make_shared<App>(
            App{shell, *shortcuts, platform->platform(), stores, std::make_shared<RewriteState>()});
        std::weak_ptr<App> weak = app;
        shortcuts->set_handler([this, weak](const Shortcut& s, ShortcutState state) {
            if (state == ShortcutState::pressed) ++presses;
            if (auto strong = weak.lock()) on_shortcut(strong, s, state);
        });
    }
    ~RealRoad() { (void)shortcuts->unregister_all_shortcuts(); }

    std::string diagnostics() {
        std::ifstream in(home.path() / "logs" / "diagnostics.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Runs the main thread's queue until the pop-up was asked for.
    std::optional<std::string> popup_payload() {
        std::optional<std::string> payload;
        testing::eventually([&] {
            shell.drain();
            for (const auto& event : shell.events)
                if (event.name == POPUP_OPEN_EVENT) payload = event.payload;
            return payload.has_value();
        });
        return payload;
    }
    // The pop-up requests so far, running the main thread's queue.
    std::vector<std::string> popups() {
        shell.drain();
        std::vector<std::string> out;
        for (const auto& event : shell.events)
            if (event.name == POPUP_OPEN_EVENT) out.push_back(event.payload);
        return out;
    }
};

}  // namespace lumeran::x11
