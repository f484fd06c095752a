/*
 * Serialises JSON values on one line; a string literal is a JSON string value put through the same
 * dump.
 */
#include "base/json_text.h"

namespace lumeran {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

}  // namespace lumeran
