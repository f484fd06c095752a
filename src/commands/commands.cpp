#include "commands/commands.h"

#include <array>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "capture/pasteboard.h"
#include "capture/paste_back.h"
#include "rewrite/rewrite.h"
#include "capture/shortcut.h"
#include "core/windows.h"

namespace lumeran {

namespace {

using nlohmann::json;

enum class ArgType { string, boolean };

// One named argument, checked against its JSON type before the command runs;
// a null counts as neither a string nor a boolean.
Result<json> read_arg(const PageCall& call, std::string_view key, ArgType type) {
    const json& args = call.args();
    if (!args.is_object()) return Error{invalid_args_text(call.command(), key, "the arguments are not an object")};
    auto it = args.find(key);
    if (it == args.end()) return Error{invalid_args_text(call.command(), key, "missing required key")};
    switch (type) {
        case ArgType::string:
            if (!it->is_string()) return Error{invalid_args_text(call.command(), key, "expected a string")};
            break;
        case ArgType::boolean:
            if (!it->is_boolean()) return Error{invalid_args_text(call.command(), key, "expected a boolean")};
            break;
    }
    return *it;
}

void settle_with_status(PageCall& call, const Status& status) {
    if (status)
        call.resolve(nullptr);
    else
        call.reject(status.error().text);
}

void settle_with_accelerator(PageCall& call, const Result<std::string>& applied) {
    if (applied)
        call.resolve(applied.value());
    else
        call.reject(applied.error().text);
}

void run_rewrite(const AppHandle& app, const PageCallPtr& call) {
    // The rewrite reads its own arguments and settles the call from the
    // network thread; nothing here waits for it.
    rewrite_command(app, call);
}

void run_copy_text(const AppHandle& app, const PageCallPtr& call) {
    auto text = read_arg(*call, "text", ArgType::string);
    if (!text) return call->reject(text.error().text);
    (void)write_pasteboard_text(app->platform, text.value().get_ref<const std::string&>(), false);
    call->resolve(nullptr);
}

void run_hide_popup(const AppHandle& app, const PageCallPtr& call) {
    if (auto hidden = hide_popup_window(app); !hidden) return call->reject(hidden.error().text);
    // Hiding the whole application brings back the one the user came from.
    hide_app_on_main_thread(app);
    call->resolve(nullptr);
}

void run_get_shortcut(const AppHandle& app, const PageCallPtr& call) {
    // Answered in the normalised spelling, whatever spelling was stored.
    call->resolve(format_shortcut(load_shortcut(app)));
}

void run_get_shortcut_error(const AppHandle& app, const PageCallPtr& call) {
    // The line the settings page starts its shortcut field with: a saved
    // shortcut refused at start is the same case as a recorded one refused.
    if (app->saved_shortcut_refused) return call->resolve(std::string(SHORTCUT_TAKEN_MESSAGE));
    call->resolve(nullptr);
}

void run_set_shortcut(const AppHandle& app, const PageCallPtr& call) {
    auto accelerator = read_arg(*call, "accelerator", ArgType::string);
    if (!accelerator) return call->reject(accelerator.error().text);
    settle_with_accelerator(*call, apply_shortcut(app, accelerator.value().get_ref<const std::string&>()));
}

void run_open_settings(const AppHandle& app, const PageCallPtr& call) {
    if (auto hidden = hide_popup_window(app); !hidden) return call->reject(hidden.error().text);
    settle_with_status(*call, show_settings_window(app));
}

void run_reset_shortcut(const AppHandle& app, const PageCallPtr& call) {
    settle_with_accelerator(*call, apply_shortcut(app, format_shortcut(DEFAULT_SHORTCUT)));
}

void run_pause_shortcut(const AppHandle& app, const PageCallPtr& call) {
    auto paused = read_arg(*call, "paused", ArgType::boolean);
    if (!paused) return call->reject(paused.error().text);
    settle_with_status(*call, set_shortcut_paused(app, paused.value().get<bool>()));
}

void run_replace_selection(const AppHandle& app, const PageCallPtr& call) {
    auto text = read_arg(*call, "text", ArgType::string);
    if (!text) return call->reject(text.error().text);
    // The paste-back runs on a thread of its own; the page learns nothing of
    // its outcome. A thread the system refuses to start is answered with the
    // reason instead of ending the process, which would lose pending settings.
    settle_with_status(*call, start_replace_thread(app, text.value().get<std::string>()));
}

void run_accessibility_status(const AppHandle& app, const PageCallPtr& call) {
    auto prompt = read_arg(*call, "prompt", ArgType::boolean);
    if (!prompt) return call->reject(prompt.error().text);
    call->resolve(is_accessibility_trusted(app->platform, prompt.value().get<bool>()));
}

void run_open_accessibility_settings(const AppHandle&, const PageCallPtr& call) {
    // The desktop here has no permission pane to open: accessibility is always
    // granted, so there is nothing to send the user to and the answer is null.
    call->resolve(nullptr);
}

struct Command {
    std::string_view name;
    void (*run)(const AppHandle&, const PageCallPtr&);
};

constexpr std::array<Command, 12> COMMANDS{{
    {"rewrite", run_rewrite},
    {"copy_text", run_copy_text},
    {"hide_popup", run_hide_popup},
    {"get_shortcut", run_get_shortcut},
    {"get_shortcut_error", run_get_shortcut_error},
    {"set_shortcut", run_set_shortcut},
    {"open_settings", run_open_settings},
    {"reset_shortcut", run_reset_shortcut},
    {"pause_shortcut", run_pause_shortcut},
    {"replace_selection", run_replace_selection},
    {"accessibility_status", run_accessibility_status},
    {"open_accessibility_settings", run_open_accessibility_settings},
}};

const Command* find_command(std::string_view name) {
    for (const Command& command : COMMANDS)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace

bool is_app_command(std::string_view name) { return find_command(name) != nullptr; }

std::string command_not_found_text(std::string_view name) {
    std::string text = "command ";
    text += name;
    text += " not found";
    return text;
}

void app_invoke_handler(const AppHandle& app, PageCallPtr call) {
    if (!call) return;
    const Command* command = find_command(call->command());
    if (!command) return call->reject(command_not_found_text(call->command()));
    command->run(app, call);
}

}  // namespace lumeran
