#pragma once
// The global-shortcut service on X11: passive key grabs on the root window.

#include <memory>

#include "shell/shell.h"
#include "shell/shortcut_service.h"

namespace lumeran::x11 {

std::unique_ptr<ShortcutService> make_shortcut_service(Shell& shell);

// While the shortcut's key is still down its passive grab is active, and
// synthetic keys would come to us instead of the front application: this
// ends the active grab of every service in the process.
void end_shortcut_key_grabs();

}  // namespace lumeran::x11
