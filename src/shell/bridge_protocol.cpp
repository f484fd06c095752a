/*
 * Turns page messages into requests and builds the texts that go back to the page. An incoming
 * message is checked and split once by parse_request, and the prefix of its command then tells
 * whether it is a shell operation. In the other direction, answers, channel messages and events
 * are built as JSON text, which delivery_script wraps in a call to the receive function installed
 * by bootstrap_script. Nothing is stored here: ids, indices and end counts come from the caller.
 */
#include "shell/bridge_protocol.h"

#include "base/json_text.h"

namespace lumeran::bridge {

Result<Request> parse_request(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, so bad input ends as an
    // Error like the other refusals.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Error{"page message is not a JSON object"};
    auto id = parsed.find("id");
    auto cmd = parsed.find("cmd");
    if (id == parsed.end() || !id->is_number_integer()) return Error{"page message has no integer id"};
    if (cmd == parsed.end() || !cmd->is_string()) return Error{"page message has no command name"};
    Request request;
    request.id = id->get<std::int64_t>();
    request.command = cmd->get<std::string>();
    auto args = parsed.find("args");
    // Missing args become an empty object, but args of another type are kept as sent, so readers
    // must still check the type.
    request.args = args == parsed.end() ? nlohmann::json::object() : std::move(*args);
    return request;
}

bool is_shell_operation(std::string_view command) { return command.starts_with(SHELL_PREFIX); }

std::string_view shell_operation(std::string_view command) {
    return is_shell_operation(command) ? command.substr(std::string_view(SHELL_PREFIX).size()) : command;
}

std::optional<std::int64_t> channel_id(const nlohmann::json& value) {
    // Exactly one key is required: {"__lumeranChannel":7} gives 7, while the same object with a
    // second key is ordinary data.
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(CHANNEL_KEY);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string answer_message(std::int64_t id, bool ok, const nlohmann::json& value) {
    return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) +
           ",\"ok\":" + (ok ? "true,\"value\":" : "false,\"error\":") + json_text(value) + "}";
}

std::string channel_message(std::int64_t channel, std::uint64_t index, const nlohmann::json& message) {
    return "{\"kind\":\"channel\",\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) +
           ",\"message\":" + json_text(message) + "}";
}

std::string channel_end_message(std::int64_t channel, std::uint64_t end_index) {
    return "{\"kind\":\"channel\",\"channel\":" + std::to_string(channel) + ",\"end\":" + std::to_string(end_index) +
           "}";
}

std::string event_message(std::string_view event, std::int64_t listener, std::string_view payload_json) {
    std::string text = "{\"kind\":\"event\",\"event\":" + json_string_literal(event) +
                       ",\"listener\":" + std::to_string(listener) + ",\"payload\":";
    text += payload_json;
    text += '}';
    return text;
}

// Messages that arrive before the page calls setReceiver wait in the queue and are then replayed
// in arrival order, so an early one is not lost.
std::string bootstrap_script(std::string_view window_label) {
    // Frozen and non-writable, so page code can neither replace the pipe nor
    // pretend to be another window.
    return R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(MESSAGE_HANDLER) + R"JS(;
  var queue = [];
  var receiver = null;
  var bridge = {
    label: )JS" +
           json_string_literal(window_label) +
           R"JS(,
    post: function (text) { handler.postMessage(String(text)); },
    receive: function (text) {
      if (receiver) { receiver(text); } else { queue.push(text); }
    },
    setReceiver: function (fn) {
      receiver = fn;
      var waiting = queue; queue = [];
      for (var i = 0; i < waiting.length; i++) { fn(waiting[i]); }
    }
  };
  Object.defineProperty(window, "__LUMERAN__", { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";
}

std::string delivery_script(std::string_view message) {
    // The JSON text is quoted once more as a string literal, so receive gets text and not an
    // object.
    return "window.__LUMERAN__.receive(" + json_string_literal(message) + ");";
}

}  // namespace lumeran::bridge
