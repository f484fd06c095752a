/*
 * Joins key, command and reason into one message, as in "invalid args `id` for command `open`:
 * missing".
 */
#include <string>

#include "shell/shell.h"

namespace lumeran {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

}  // namespace lumeran
