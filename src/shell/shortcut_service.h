#pragma once
// The system-wide shortcut layer: binds key combinations for the whole
// desktop and reports their presses and releases on the main thread.

#include <functional>
#include <string>

#include "base/result.h"

namespace lumeran {

// One key combination: modifier flags and a key named by its W3C
// KeyboardEvent `code` value ("KeyT", "Digit1", "Space").
struct Shortcut {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    std::string key;
    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

class ShortcutService {
public:
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;
    virtual ~ShortcutService() = default;
    // Binds the combination system-wide; fails with a text of its own when
    // another client holds it or the key cannot be bound.
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
    // Unbinds every combination this application bound, and only those.
    virtual Status unregister_all_shortcuts() = 0;
    // The one handler, called on the main thread for each press and release.
    virtual void set_handler(Handler handler) = 0;
};

}  // namespace lumeran
