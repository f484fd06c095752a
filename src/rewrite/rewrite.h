#pragma once
// The `rewrite` page command: sends the text with its tone preset to the
// rewriting service and streams the answer back on the page's channel.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "rewrite/rewrite_args.h"
#include "rewrite/rewrite_error.h"
#include "shell/shell.h"

namespace lumeran {

// Reads its arguments and channel, then runs the rewrite on the network
// thread and returns at once. The call is settled once, with null when the
// stream has ended (also when it went stale) or with a RewriteError object.
void rewrite_command(const AppHandle& app, PageCallPtr call);

// The stored invite code trimmed of white space; none when the store cannot
// be opened, the key is missing, the value is not a string or it is blank.
std::optional<std::string> read_invite_code(const AppHandle& app);

// The rewrite itself, on the network thread: advances the generation, sends
// the request and streams the answer; `done` hears the outcome once (none
// for success).
using RewriteDone = std::function<void(std::optional<RewriteError>)>;
void stream_rewrite(const AppHandle& app, const std::shared_ptr<RewriteState>& state, RewriteArgs args,
                    std::shared_ptr<Channel> channel, RewriteDone done);

}  // namespace lumeran
