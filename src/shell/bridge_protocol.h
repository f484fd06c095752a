#pragma once
// The wire form between the pages and the native side, in one place. The
// page side's twin is pages/src/bridge.ts.
//
// Page → native: {"id":N,"cmd":"<name>","args":{…}}; a channel argument is
// {"__lumeranChannel":C}; shell operations are named "shell:<operation>".
// Native → page, handed to window.__LUMERAN__.receive as JSON text:
//   {"kind":"answer","id":N,"ok":true,"value":V} / {…,"ok":false,"error":E}
//   {"kind":"channel","channel":C,"index":I,"message":M} / {…,"end":I}
//   {"kind":"event","event":"<name>","listener":L,"payload":P}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace lumeran::bridge {

inline constexpr const char* MESSAGE_HANDLER = "lumeran";
inline constexpr const char* SHELL_PREFIX = "shell:";
inline constexpr const char* CHANNEL_KEY = "__lumeranChannel";
inline constexpr const char* FOCUS_EVENT = "window:focus";

struct Request {
    std::int64_t id = 0;
    std::string command;
    nlohmann::json args;
};

// Reads one page message; an error when it is not of the form above.
Result<Request> parse_request(std::string_view text);

bool is_shell_operation(std::string_view command);
// "shell:store.get" → "store.get".
std::string_view shell_operation(std::string_view command);

// The channel id of an argument value, if it is a channel.
std::optional<std::int64_t> channel_id(const nlohmann::json& value);

std::string answer_message(std::int64_t id, bool ok, const nlohmann::json& value);
std::string channel_message(std::int64_t channel, std::uint64_t index, const nlohmann::json& message);
std::string channel_end_message(std::int64_t channel, std::uint64_t end_index);
// The payload is JSON text and goes in as it stands, so its bytes reach the page unchanged.
std::string event_message(std::string_view event, std::int64_t listener, std::string_view payload_json);

// The script run in a page of the given window before any of its own
// scripts: the window's label and the two ends of the message pipe.
std::string bootstrap_script(std::string_view window_label);

// The script that hands one message to the page.
std::string delivery_script(std::string_view message);

}  // namespace lumeran::bridge
