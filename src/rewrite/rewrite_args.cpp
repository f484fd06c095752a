/*
 * Turns the JSON a page sends into RewriteArgs, or into a sentence that says what is wrong with
 * it. read_rewrite_args takes the value out of the command's arguments, parse_rewrite_args picks
 * the object or array form, and both forms share the same small readers for each field type.
 * Reading stops at the first fault, whose bare reason is passed up and gets the command and
 * argument names only in read_rewrite_args.
 */
#include "rewrite/rewrite_args.h"

#include <array>

#include "shell/shell.h"

namespace lumeran {

namespace {

constexpr const char* EXPECTED_STRUCT = "struct RewriteArgs";

// How a value is named in a reason: its kind and, for scalars, the value.
std::string describe(const nlohmann::json& value) {
    // clang-format off
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // The `replace` handler matters here: by default dump throws on a string that is not valid
    // UTF-8, and a reason must be producible for such input too.
    case nlohmann::json::value_t::string: return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
    // clang-format on
}

// For example, the number 5 given as `text` yields "invalid type: integer `5`, expected a string".
Error invalid_type(const nlohmann::json& value, const char* expected) {
    return Error{"invalid type: " + describe(value) + ", expected " + expected};
}

Result<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_note(const nlohmann::json& value) {
    // A null is a successful read of no note, not an error.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return invalid_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

Result<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// Keys other than these four are ignored. {"regenerate":1} is reported as a wrong type, although
// `text` and `preset` are missing, because values are checked before absences.
Result<RewriteArgs> from_object(const nlohmann::json& object) {
    RewriteArgs args;
    const auto text = object.find("text");
    const auto preset = object.find("preset");
    const auto note = object.find("note");
    const auto regenerate = object.find("regenerate");
    // Faults of the values present come first, then the first missing field.
    if (text != object.end()) {
        auto read = read_string(*text);
        if (!read) return read.error();
        args.text = std::move(read.value());
    }
    if (preset != object.end()) {
        auto read = read_string(*preset);
        if (!read) return read.error();
        args.preset = std::move(read.value());
    }
    if (note != object.end()) {
        auto read = read_note(*note);
        if (!read) return read.error();
        args.note = std::move(read.value());
    }
    if (regenerate != object.end()) {
        auto read = read_bool(*regenerate);
        if (!read) return read.error();
        args.regenerate = read.value();
    }
    if (text == object.end()) return Error{"missing field `text`"};
    if (preset == object.end()) return Error{"missing field `preset`"};
    if (regenerate == object.end()) return Error{"missing field `regenerate`"};
    return args;
}

Result<RewriteArgs> from_array(const nlohmann::json& array) {
    // The exact length is checked first, so the indexes 0 to 3 below exist. An array without a
    // note needs null in the third place; leaving it out gives "invalid length 3".
    if (array.size() != 4) {
        return Error{"invalid length " + std::to_string(array.size()) + ", expected " + EXPECTED_STRUCT +
                     " with 4 elements"};
    }
    auto text = read_string(array[0]);
    if (!text) return text.error();
    auto preset = read_string(array[1]);
    if (!preset) return preset.error();
    auto note = read_note(array[2]);
    if (!note) return note.error();
    auto regenerate = read_bool(array[3]);
    if (!regenerate) return regenerate.error();
    // The values are matched by position, so this order must follow the fields of RewriteArgs.
    return RewriteArgs{std::move(text.value()), std::move(preset.value()), std::move(note.value()), regenerate.value()};
}

}  // namespace

Result<RewriteArgs> parse_rewrite_args(const nlohmann::json& value) {
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_array(value);
    return invalid_type(value, EXPECTED_STRUCT);
}

Result<RewriteArgs> read_rewrite_args(const nlohmann::json& command_args) {
    // The key must be known to exist before the lookup below, since operator[] on a const JSON
    // object requires it.
    if (!command_args.is_object() || !command_args.contains("args"))
        return Error{invalid_args_text("rewrite", "args", "missing required key args")};
    auto args = parse_rewrite_args(command_args["args"]);
    if (!args) return Error{invalid_args_text("rewrite", "args", args.error().text)};
    return args;
}

}  // namespace lumeran
