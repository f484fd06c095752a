#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumeran {

// A JSON value as compact text: only '"', '\\' and U+0000..U+001F escaped
// (\b \t \n \f \r, else \u00xx in lower case), everything else as UTF-8.
// Bytes that are not UTF-8 become U+FFFD rather than failing the write.
std::string json_text(const nlohmann::json& value);

// The text as a JSON string literal, in the same form.
std::string json_string_literal(std::string_view text);

}  // namespace lumeran
