#pragma once
// Key state through XKB and XQueryKeymap, synthetic keys through XTest, on a
// connection of its own.

#include <mutex>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

class X11Keyboard : public Keyboard {
public:
    static Result<std::unique_ptr<X11Keyboard>> create();

    std::uint64_t modifier_flags() override;
    bool key_down(std::uint16_t key_code) override;
    void post_command_key_event(std::uint16_t key_code, bool down) override;

private:
    explicit X11Keyboard(DisplayPtr display);

    std::mutex mutex_;
    DisplayPtr display_;
};

}  // namespace lumeran::x11
