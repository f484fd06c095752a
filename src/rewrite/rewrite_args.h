#pragma once
// The rewrite request from the page and how the command reads it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace lumeran {

struct RewriteArgs {
    std::string text;
    std::string preset;
    // None when the page sent no note (key missing or null); an empty note is a note.
    std::optional<std::string> note;
    bool regenerate = false;

    bool operator==(const RewriteArgs&) const = default;
};

// Reads the value under `args`, in its object or its four-element array form.
// The error's text is the reason only; the caller names the argument and command.
Result<RewriteArgs> parse_rewrite_args(const nlohmann::json& value);

// Reads `args` out of a command's arguments; the error's text is the shell's
// wording, naming the argument and the command.
Result<RewriteArgs> read_rewrite_args(const nlohmann::json& command_args);

}  // namespace lumeran
