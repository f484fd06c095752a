#pragma once
// The request to the rewriting service: its address, headers, body and proxy,
// and the reading of the service's answer head and error body.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "rewrite/rewrite_args.h"
#include "rewrite/rewrite_error.h"

namespace lumeran {

// The service's origin when LUMERAN_SERVER_URL is not usable; a build setting.
extern const char* const DEFAULT_SERVER_URL;
inline constexpr const char* REWRITE_PATH = "/api/rewrite";

// Reads an environment variable's raw bytes; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

bool is_valid_utf8(std::string_view bytes);

// LUMERAN_SERVER_URL when set and valid UTF-8, used verbatim; else DEFAULT_SERVER_URL.
std::string service_base_address(const EnvLookup& env);

// A request URL read by the WHATWG rules as far as an http(s) address needs:
// what the HTTP client is handed, with the user information taken out.
struct ServiceUrl {
    std::string scheme;  // "http" or "https"
    std::string url;
    // "user:password", percent-decoded, when the URL carried user information.
    std::optional<std::string> credentials;
};
Result<ServiceUrl> parse_service_url(std::string_view text);

// Whether the bytes may stand in a header value: no byte below 0x20 but tab, no 0x7F.
bool is_header_value(std::string_view value);

std::string base64_encode(std::string_view bytes);

// The compact JSON body: note, preset, regenerate, text, in that order.
std::string request_body(const RewriteArgs& args);

// The proxy for one request: empty when none; the host list that bypasses it.
struct ProxyChoice {
    std::string proxy;
    std::string no_proxy;

    bool operator==(const ProxyChoice&) const = default;
};
ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env);

// "404 Not Found"; a status without a phrase gets "<unknown status code>".
std::string status_text(long status);

// The most bytes of an error body that are read: a longer one is not the
// service's error, and an endless one must not grow the process.
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = 64 * 1024;

// The service's error body, read strictly; none when the body is not one.
// Keys other than the two are skipped by the JSON grammar alone, so a number
// out of range or a lone surrogate escape there does not fail the body.
std::optional<RewriteError> read_server_error(std::string_view body);

}  // namespace lumeran
