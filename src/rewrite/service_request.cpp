#include "rewrite/service_request.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "json_text.h"
#include "rewrite/utf8.h"

#ifndef LUMERAN_DEFAULT_SERVER_URL
#error "LUMERAN_DEFAULT_SERVER_URL must name the default service origin"
#endif

namespace lumeran {

const char* const DEFAULT_SERVER_URL = LUMERAN_DEFAULT_SERVER_URL;

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Front front = utf8_front(bytes);
        if (front.kind != Utf8Front::Kind::valid) return false;
        bytes.remove_prefix(front.length);
    }
    return true;
}

std::string service_base_address(const EnvLookup& env) {
    auto value = env("LUMERAN_SERVER_URL");
    if (value && is_valid_utf8(*value)) return *value;
    return DEFAULT_SERVER_URL;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Percent-encodes the bytes of one URL part that the WHATWG sets name for it.
std::string percent_encode(std::string_view text, std::string_view also_encoded) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || also_encoded.find(c) != std::string_view::npos) {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<ServiceUrl> parse_service_url(std::string_view input) {
    // Leading and trailing C0 controls and blanks are cut, tabs and line breaks
    // inside are removed, as a browser does with a typed address.
    std::size_t first = 0, last = input.size();
    while (first < last && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20) --last;
    std::string text;
    for (char c : input.substr(first, last - first))
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    std::size_t pos = 0;
    if (text.empty() || !is_ascii_alpha(text[0])) return Error{"relative URL without a base"};
    while (pos < text.size() && (is_ascii_alpha(text[pos]) || is_ascii_digit(text[pos]) || text[pos] == '+' ||
                                 text[pos] == '-' || text[pos] == '.'))
        ++pos;
    if (pos >= text.size() || text[pos] != ':') return Error{"relative URL without a base"};
    ServiceUrl url;
    for (std::size_t i = 0; i < pos; ++i) url.scheme += ascii_lower(text[i]);
    if (url.scheme != "http" && url.scheme != "https") return Error{"scheme is not http or https"};
    ++pos;

    // Both special schemes take any run of solidi and reverse solidi before the authority.
    while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
    std::size_t authority_end = text.find_first_of("/\\?#", pos);
    if (authority_end == std::string::npos) authority_end = text.size();
    std::string_view authority = std::string_view(text).substr(pos, authority_end - pos);
    std::string_view rest = std::string_view(text).substr(authority_end);

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const std::size_t colon = userinfo.find(':');
        const std::string_view user = userinfo.substr(0, colon);
        const std::string_view password =
            colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
        if (!user.empty() || !password.empty())
            url.credentials = percent_decode(user) + ":" + percent_decode(password);
    }

    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return Error{"invalid IPv6 address"};
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port[0] != ':') return Error{"invalid port"};
        if (!port.empty()) port.remove_prefix(1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) return Error{"empty host"};

    std::string host_text;
    if (host[0] == '[') {
        for (char c : host) host_text += ascii_lower(c);
    } else {
        for (char c : percent_decode(host)) host_text += ascii_lower(c);
        if (host_text.find_first_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 18)) != std::string::npos ||
            host_text.find('\x7f') != std::string::npos)
            return Error{"invalid host"};
        for (char c : host_text)
            if (static_cast<unsigned char>(c) < 0x20) return Error{"invalid host"};
    }

    std::string port_text;
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!is_ascii_digit(c)) return Error{"invalid port"};
            value = value * 10 + unsigned(c - '0');
            if (value > 65535) return Error{"invalid port"};
        }
        const unsigned long default_port = url.scheme == "http" ? 80 : 443;
        if (value != default_port) port_text = std::to_string(value);
    }

    // The fragment never travels; path and query keep their own encoding sets.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view path = rest, query;
    bool has_query = false;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        path = rest.substr(0, question);
        query = rest.substr(question + 1);
        has_query = true;
    }
    std::string path_text(path);
    for (char& c : path_text)
        if (c == '\\') c = '/';
    if (path_text.empty()) path_text = "/";

    url.url = url.scheme + "://" + host_text;
    if (!port_text.empty()) url.url += ":" + port_text;
    url.url += percent_encode(path_text, "\"<>`{}");
    if (has_query) url.url += "?" + percent_encode(query, "\"<>'");
    return url;
}

bool is_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned value = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += ALPHABET[(value >> 6) & 63];
        out += ALPHABET[value & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned value = (unsigned char)bytes[i] << 16;
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned value = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += ALPHABET[(value >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string request_body(const RewriteArgs& args) {
    std::string body;
    body.reserve(128);
    body += "{\"note\":";
    body += args.note ? json_string_literal(*args.note) : "null";
    body += ",\"preset\":";
    body += json_string_literal(args.preset);
    body += ",\"regenerate\":";
    body += args.regenerate ? "true" : "false";
    body += ",\"text\":";
    body += json_string_literal(args.text);
    body += '}';
    return body;
}

namespace {

// The upper-case name first; the lower-case one when that is unset, empty or not UTF-8.
std::string proxy_variable(const EnvLookup& env, const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        auto value = env(name);
        if (value && !value->empty() && is_valid_utf8(*value)) return *value;
    }
    return {};
}

}  // namespace

ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env) {
    // A CGI program's environment carries the request's headers (a client's
    // "Proxy:" header becomes HTTP_PROXY), so none of it names a proxy there.
    if (env("REQUEST_METHOD")) return {};
    ProxyChoice choice;
    choice.proxy = scheme == "https" ? proxy_variable(env, "HTTPS_PROXY", "https_proxy")
                                     : proxy_variable(env, "HTTP_PROXY", "http_proxy");
    if (choice.proxy.empty()) choice.proxy = proxy_variable(env, "ALL_PROXY", "all_proxy");
    if (!choice.proxy.empty()) choice.no_proxy = proxy_variable(env, "NO_PROXY", "no_proxy");
    return choice;
}

std::string status_text(long status) {
    static const std::map<long, const char*> PHRASES = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    const auto it = PHRASES.find(status);
    return std::to_string(status) + " " + (it == PHRASES.end() ? "<unknown status code>" : it->second);
}

namespace {

// Reads the error body without building a document: a record of two string
// fields, given as an object (other keys skipped, ours exactly once) or as an
// array of exactly two strings. Nesting elsewhere is only counted, so a
// deeply nested body cannot exhaust the stack.
class ServerErrorReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<RewriteError> result() const {
        if (failed_ || depth_ != 0) return std::nullopt;
        if (top_ == Top::object && error_ && message_) return RewriteError{*error_, *message_};
        if (top_ == Top::array && index_ == 2) return RewriteError{*error_, *message_};
        return std::nullopt;
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (depth_ != 1) return depth_ > 1 || fail();
        if (top_ == Top::object) {
            if (field_ == Field::error) error_ = value;
            if (field_ == Field::message) message_ = value;
            return true;
        }
        if (index_ == 0) error_ = value;
        else if (index_ == 1) message_ = value;
        else return fail();
        ++index_;
        return true;
    }
    bool start_object(std::size_t) override { return open(Top::object); }
    bool start_array(std::size_t) override { return open(Top::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        field_ = Field::other;
        if (name == "error") {
            if (seen_error_) return fail();
            seen_error_ = true;
            field_ = Field::error;
        } else if (name == "message") {
            if (seen_message_) return fail();
            seen_message_ = true;
            field_ = Field::message;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    enum class Top { none, object, array };
    enum class Field { other, error, message };

    bool fail() {
        failed_ = true;
        return false;
    }
    // A value that is not a string: only an extra key of the object may hold one.
    bool scalar() {
        if (depth_ == 0) return fail();
        if (depth_ > 1) return true;
        if (top_ == Top::object && field_ == Field::other) return true;
        return fail();
    }
    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && !(top_ == Top::object && field_ == Field::other)) {
            return fail();
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Top top_ = Top::none;
    Field field_ = Field::other;
    std::size_t depth_ = 0;
    std::size_t index_ = 0;
    bool seen_error_ = false, seen_message_ = false, failed_ = false;
    std::optional<std::string> error_, message_;
};

}  // namespace

std::optional<RewriteError> read_server_error(std::string_view body) {
    // The JSON reader would skip a byte order mark; the service's body must not carry one.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    ServerErrorReader reader;
    const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                                  nlohmann::json::input_format_t::json, true, false);
    if (!parsed) return std::nullopt;
    return reader.result();
}

}  // namespace lumeran
