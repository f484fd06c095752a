#pragma once
// Key state through XKB and XQueryKeymap, synthetic keys through XTest, on a
// connection of its own.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

class X11Pasteboard;
class X11Workspace;

class X11Keyboard : public Keyboard {
public:
    static Result<std::unique_ptr<X11Keyboard>> create();

    std::uint64_t modifier_flags() override;
    bool key_down(std::uint16_t key_code) override;
    // C and V become the front application's own copy and paste keys (see
    // x11_paste_keys.h) once the keyboard knows the workspace and the
    // pasteboard; without them, or for other keys, Control plus the key.
    // With no key in the current map that carries a modifier the press needs,
    // nothing is sent at all: a bare letter would be typed into the document.
    void post_command_key_event(std::uint16_t key_code, bool down) override;
    // An active grab of the keyboard on this connection's root window; the
    // key events it takes are dropped at the release.
    bool hold_keyboard() override;
    void release_keyboard() override;

    void use_front_application(X11Workspace& workspace, X11Pasteboard& pasteboard);

private:
    explicit X11Keyboard(DisplayPtr display);

    // What one key-down sent, so that its key-up releases the same keys even
    // if the front application has changed in between.
    struct Press {
        std::vector<KeyCode> modifiers;
        std::optional<KeyCode> key;
    };
    Press plan_press(std::uint16_t key_code);
    // Tells the pasteboard which window the paste goes into, so that a
    // dialog it puts up before pasting keeps the pasted contents on the
    // clipboard (see X11Pasteboard::note_paste).
    void note_paste_into_front_window();

    std::mutex mutex_;
    DisplayPtr display_;
    X11Workspace* workspace_ = nullptr;
    X11Pasteboard* pasteboard_ = nullptr;
    std::map<std::uint16_t, Press> pressed_;
};

}  // namespace lumeran::x11
