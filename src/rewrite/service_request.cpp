/*
 * Prepares what a rewrite request needs and reads what a failed one returns. The base address
 * comes from the environment or the built-in default, and parse_service_url splits it into a
 * normalised address, a scheme and optional credentials; the scheme then picks the proxy
 * variables. The body and header helpers are independent functions without shared state, and
 * environment lookups go through an EnvLookup passed in by the caller. For error answers,
 * ErrorBodyReader extracts the service's own code and message in one forward pass, while
 * status_text serves the answers that have no such record.
 */
#include "rewrite/service_request.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/json_text.h"
#include "rewrite/utf8.h"

#ifndef LUMERAN_DEFAULT_SERVER_URL
#error "LUMERAN_DEFAULT_SERVER_URL must name the default service origin"
#endif

namespace lumeran {

const char* const DEFAULT_SERVER_URL = LUMERAN_DEFAULT_SERVER_URL;

// An unset variable gives none, while one set to nothing gives an empty string; callers treat the
// two differently. The value is copied because the storage behind getenv may change with a later
// change of the environment.
EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

// Removes one valid sequence at a time from the front; empty input is valid.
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
    // A value that is set but empty passes this test and is returned as it is, without falling
    // back to the default.
    if (value && is_valid_utf8(*value)) return *value;
    return DEFAULT_SERVER_URL;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only and does not depend on the locale; bytes of multi-byte characters
// pass through.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass: "%3A" becomes 3 * 16 + 10 = 58, a colon, and "%2541" becomes "%41",
// which is not decoded again. A percent sign without two hexadecimal digits after it stays as it
// is.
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
        // The unsigned value is needed for the range test and the table index, as a plain char may
        // be negative. A blank, 0x20, becomes "%20". The percent sign itself is in no set used
        // here, so escapes already present are not encoded twice.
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
    // Lower-casing here lets the scheme tests below, and later choose_proxy, compare with plain
    // "http" and "https".
    for (std::size_t i = 0; i < pos; ++i) url.scheme += ascii_lower(text[i]);
    if (url.scheme != "http" && url.scheme != "https") return Error{"scheme is not http or https"};
    ++pos;

    // Both special schemes take any run of solidi and reverse solidi before the authority.
    while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
    // The user part, host and port end at the first of these characters, or at the end of the
    // text; `rest` keeps the delimiter, which tells path, query and fragment apart later.
    std::size_t authority_end = text.find_first_of("/\\?#", pos);
    if (authority_end == std::string::npos) authority_end = text.size();
    std::string_view authority = std::string_view(text).substr(pos, authority_end - pos);
    std::string_view rest = std::string_view(text).substr(authority_end);

    // The last at sign divides user part and host, so one inside a password stays in the password.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const std::size_t colon = userinfo.find(':');
        // Without a colon the position is npos and substr takes the whole user part as the name.
        const std::string_view user = userinfo.substr(0, colon);
        const std::string_view password =
            colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
        // Both halves are decoded before they are joined, since Basic authorization carries the
        // plain characters. A name alone gives "name:", and a user part with both halves empty
        // gives no credentials.
        if (!user.empty() || !password.empty()) url.credentials = percent_decode(user) + ":" + percent_decode(password);
    }

    std::string_view host = authority;
    std::string_view port;
    // The colons inside brackets belong to the IPv6 address, so a port is looked for only after
    // the closing bracket. Elsewhere the last colon starts the port, and a colon with nothing
    // after it means no port.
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
        // Decoding comes before the checks so that an escaped delimiter such as "%2F" is caught as
        // well. A percent sign that survives decoding is itself on the refused list.
        for (char c : percent_decode(host)) host_text += ascii_lower(c);
        // The length 18 is given because the list starts with a NUL, at which a plain literal
        // would end; it must be changed together with the list.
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
            // Checking the range after every digit keeps the number small: it is at most 65535 *
            // 10 + 9 before it is refused, so a long run of digits cannot overflow.
            value = value * 10 + unsigned(c - '0');
            if (value > 65535) return Error{"invalid port"};
        }
        const unsigned long default_port = url.scheme == "http" ? 80 : 443;
        // The default port is dropped, so 443 with https leaves no port in the address. Others are
        // written from the number, which turns "08080" into "8080".
        if (value != default_port) port_text = std::to_string(value);
    }

    // The fragment never travels; path and query keep their own encoding sets.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view path = rest, query;
    // Remembered apart from the query text, so that a question mark with nothing after it is kept.
    bool has_query = false;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        path = rest.substr(0, question);
        query = rest.substr(question + 1);
        has_query = true;
    }
    // Reverse solidi become solidi in the path only; in the query they stay as they are.
    std::string path_text(path);
    for (char& c : path_text)
        if (c == '\\') c = '/';
    if (path_text.empty()) path_text = "/";

    // Rebuilt from the checked parts; credentials and fragment are left out.
    url.url = url.scheme + "://" + host_text;
    if (!port_text.empty()) url.url += ":" + port_text;
    url.url += percent_encode(path_text, "\"<>`{}");
    if (has_query) url.url += "?" + percent_encode(query, "\"<>'");
    return url;
}

// Accepts tabs and bytes from 0x80 up, but refuses the other control characters, above all CR and
// LF, which would end the header line.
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
    // Every started group of three bytes takes four characters: for 5 bytes, (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes, so "Man" gives "TWFu".
    // The condition adds to `i` instead of subtracting from the size, which would wrap for inputs
    // shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned value =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += ALPHABET[(value >> 6) & 63];
        out += ALPHABET[value & 63];
    }
    // One byte left fills only two characters and is padded with two signs: "M" gives "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned value = (unsigned char)bytes[i] << 16;
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left fill three characters, so "Ma" gives "TWE=".
        const unsigned value = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += ALPHABET[(value >> 6) & 63];
        out += '=';
    }
    return out;
}

// Writes the object by hand with its keys in byte order. A missing note is sent as null and an
// empty one as an empty string, which keeps the two apart for the service. No quotation marks are
// added around the strings here, so json_string_literal has to supply them.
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
    // An empty string stands for "not set", which is what choose_proxy tests for.
    return {};
}

}  // namespace

ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env) {
    // A CGI program's environment carries the request's headers (a client's
    // "Proxy:" header becomes HTTP_PROXY), so none of it names a proxy there.
    if (env("REQUEST_METHOD")) return {};
    ProxyChoice choice;
    // The scheme is that of the service address, not of the proxy. With https, a lone HTTP_PROXY
    // is not used; only ALL_PROXY can step in when the HTTPS pair gives nothing. The list of
    // exceptions is read only when a proxy was found.
    choice.proxy = scheme == "https" ? proxy_variable(env, "HTTPS_PROXY", "https_proxy")
                                     : proxy_variable(env, "HTTP_PROXY", "http_proxy");
    if (choice.proxy.empty()) choice.proxy = proxy_variable(env, "ALL_PROXY", "all_proxy");
    if (!choice.proxy.empty()) choice.no_proxy = proxy_variable(env, "NO_PROXY", "no_proxy");
    return choice;
}

// Gives "404 Not Found" for 404 and "599 <unknown status code>" for 599. The table has no 2xx
// entries, as RewriteExchange makes a status error only when the answer was not a success.
std::string status_text(long status) {
    static const std::map<long, const char*> PHRASES = {
        // clang-format off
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
        // clang-format on
    };
    const auto it = PHRASES.find(status);
    return std::to_string(status) + " " + (it == PHRASES.end() ? "<unknown status code>" : it->second);
}

namespace {

// Reads the error body by the JSON grammar without building a document: a
// record of two string fields, given as an object (other keys skipped, ours
// exactly once) or as an array of exactly two strings. A skipped value is
// only checked against the grammar, never converted, so what a general
// reader refuses to convert (a number beyond the range of a double, a lone
// surrogate escape) cannot fail the body. Skipping keeps its nesting on a
// heap stack, so a deeply nested body cannot exhaust the call stack.
class ErrorBodyReader {
public:
    // Keeps a view of the body, which must outlive the reader; the strings in the result are
    // copies.
    explicit ErrorBodyReader(std::string_view body) : text_(body) {}

    std::optional<RewriteError> read() {
        skip_blanks();
        std::optional<RewriteError> error;
        if (take('{'))
            error = object();
        else if (take('['))
            error = pair();
        if (!error) return std::nullopt;
        skip_blanks();
        // Anything but white space after the record refuses the whole body, even if both fields
        // were read.
        if (pos_ != text_.size()) return std::nullopt;
        return error;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    // Moves on only when the character matches, so alternatives can be tried one after another at
    // the same place.
    bool take(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    std::optional<RewriteError> object() {
        std::optional<std::string> error, message;
        skip_blanks();
        if (!take('}')) {
            for (;;) {
                skip_blanks();
                std::string name;
                if (!take('"') || !string(&name, false)) return std::nullopt;
                skip_blanks();
                if (!take(':')) return std::nullopt;
                skip_blanks();
                std::optional<std::string>* field = name == "error" ? &error : name == "message" ? &message : nullptr;
                if (field) {
                    std::string value;
                    // A repeated field, a value that is not a string and a lone surrogate each
                    // refuse the body.
                    if (field->has_value() || !take('"') || !string(&value, true)) return std::nullopt;
                    *field = std::move(value);
                } else if (!skip_value()) {
                    return std::nullopt;
                }
                skip_blanks();
                if (take('}')) break;
                // After a comma the loop demands another key, so a comma before the closing brace
                // is refused.
                if (!take(',')) return std::nullopt;
            }
        }
        if (!error || !message) return std::nullopt;
        return RewriteError{std::move(*error), std::move(*message)};
    }

    // The first string is the code and the second the message. A third element fails at the
    // closing bracket.
    std::optional<RewriteError> pair() {
        std::string values[2];
        for (int i = 0; i < 2; ++i) {
            skip_blanks();
            if (i == 1 && !take(',')) return std::nullopt;
            skip_blanks();
            if (!take('"') || !string(&values[i], true)) return std::nullopt;
        }
        skip_blanks();
        if (!take(']')) return std::nullopt;
        return RewriteError{std::move(values[0]), std::move(values[1])};
    }

    // Expects a code point that is no surrogate, which string() ensures before calling. U+C11C
    // takes the three-byte branch and gives EC 84 9C.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Four hexadecimal digits after "\u".
    std::optional<std::uint32_t> code_unit() {
        // The position never passes the end of the text, so the subtraction cannot wrap. It moves
        // only after all four digits have been accepted.
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_ + std::size_t(i)]);
            if (digit < 0) return std::nullopt;
            unit = unit * 16 + std::uint32_t(digit);
        }
        pos_ += 4;
        return unit;
    }

    // The rest of a string after its opening quotation mark, decoded into
    // `out` when given. A lone surrogate escape is grammatical JSON but no
    // text: `strict` refuses it, else it stands as U+FFFD (it then cannot
    // match either of our key names).
    bool string(std::string* out, bool strict) {
        for (;;) {
            if (at_end()) return false;
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '"') {
                ++pos_;
                return true;
            }
            if (byte < 0x20) return false;
            if (byte >= 0x80) {
                // Raw bytes are checked sequence by sequence, so a string that is accepted is
                // valid UTF-8.
                const Utf8Front front = utf8_front(text_.substr(pos_));
                if (front.kind != Utf8Front::Kind::valid) return false;
                if (out) out->append(text_.substr(pos_, front.length));
                pos_ += front.length;
                continue;
            }
            ++pos_;
            if (byte != '\\') {
                if (out) *out += char(byte);
                continue;
            }
            if (at_end()) return false;
            const char escape = text_[pos_++];
            char plain = 0;
            // clang-format off
            switch (escape) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return false;
            }
            // clang-format on
            if (escape != 'u') {
                if (out) *out += plain;
                continue;
            }
            auto unit = code_unit();
            if (!unit) return false;
            std::uint32_t code = *unit;
            // A low half met here has no high half before it, because a proper pair is consumed
            // together below.
            bool lone = code >= 0xDC00 && code <= 0xDFFF;
            if (code >= 0xD800 && code <= 0xDBFF) {
                lone = true;
                if (text_.substr(pos_, 2) == "\\u") {
                    const std::size_t back = pos_;
                    pos_ += 2;
                    auto low = code_unit();
                    if (!low) return false;
                    if (*low >= 0xDC00 && *low <= 0xDFFF) {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                        lone = false;
                    } else {
                        // After a high half followed by an escaped "A", the non-strict result is
                        // U+FFFD and then "A", so the second character is not lost.
                        pos_ = back;  // the next escape is read on its own
                    }
                }
            }
            if (lone) {
                if (strict) return false;
                code = 0xFFFD;
            }
            if (out) append_utf8(*out, code);
        }
    }

    bool digits() {
        const std::size_t first = pos_;
        while (!at_end() && is_ascii_digit(text_[pos_])) ++pos_;
        return pos_ > first;
    }

    // A number by the grammar only; its value is never needed.
    bool number() {
        take('-');
        // A leading zero must stand alone. In "01" the number ends after the zero, and the
        // leftover digit is refused by the caller, which expects a comma or a closing mark.
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // Does not check what follows the word: "truex" passes here and fails at the "x" when the next
    // separator is read.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Whitespace, a key, whitespace and the colon of an object member.
    bool member_key() {
        skip_blanks();
        if (!take('"') || !string(nullptr, false)) return false;
        skip_blanks();
        return take(':');
    }

    // Moves past one value of any kind and stops right behind it. For {"a":[1]} the stack grows to
    // "{[", the 1 completes an element, and the two closing marks empty it again.
    bool skip_value() {
        std::string open;  // '{' or '[' for every container entered
        for (;;) {
            skip_blanks();
            const char c = peek();
            if (c == '{' || c == '[') {
                ++pos_;
                skip_blanks();
                // An empty container is already a complete value and goes straight to the closing
                // loop. Otherwise it is pushed, and in an object the first key is read so that the
                // outer loop starts at a value.
                if (!take(c == '{' ? '}' : ']')) {
                    open += c;
                    if (c == '{' && !member_key()) return false;
                    continue;
                }
            } else if (c == '"') {
                ++pos_;
                if (!string(nullptr, false)) return false;
            } else if (c == '-' || is_ascii_digit(c)) {
                if (!number()) return false;
            } else if (!literal("true") && !literal("false") && !literal("null")) {
                return false;
            }
            // A value is complete: close what ends here, or go on to the next element.
            for (;;) {
                if (open.empty()) return true;
                skip_blanks();
                if (take(open.back() == '{' ? '}' : ']')) {
                    open.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                // In an object the next key must be read before the outer loop can take its value.
                // In an array the outer loop goes on directly and refuses a closing bracket after
                // the comma.
                if (open.back() == '{' && !member_key()) return false;
                break;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// None means that the body is not the expected record; RewriteExchange then reports the status
// instead.
std::optional<RewriteError> read_server_error(std::string_view body) { return ErrorBodyReader(body).read(); }

}  // namespace lumeran
