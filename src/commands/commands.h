#pragma once
// The dispatcher of the page commands: every call a page makes that is not
// addressed to one of the shell's own services arrives here by name.

#include <string>
#include <string_view>

#include "core/app.h"
#include "shell/shell.h"

namespace lumeran {

// Whether the name is one of the application's page commands; the match is
// exact and case-sensitive.
bool is_app_command(std::string_view name);

// Runs the named command and settles the call: before returning for every
// command but `rewrite`, whose task settles it later. A name that is not a
// command is rejected with a text naming it.
void app_invoke_handler(const AppHandle& app, PageCallPtr call);

// The rejection of a call whose name is no command.
std::string command_not_found_text(std::string_view name);

}  // namespace lumeran
