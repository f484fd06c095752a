/*
 * Reads UTF-8 one code point at a time and builds trimming, counting, log clean-up and ASCII
 * upper-casing on that. A strict decoder accepts one well-formed sequence or returns none, and its
 * callers decide what a bad byte means: trimming stops there, counting and printing step over one
 * byte, and upper-casing gives up. The only data shared between calls is a constant table.
 */
#include "base/unicode_text.h"

#include <optional>

namespace lumeran {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One well-formed UTF-8 sequence at the start of the text, or none.
std::optional<Decoded> decode_one(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t value;
    char32_t lowest;
    // C0 and C1 could only begin overlong two-byte forms, so they are not accepted as leads; 80 to
    // BF are continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Rejects overlong forms such as E0 80 80, whose value 0 is below 0x800, surrogates such as ED
    // A0 80 (0xD800), and values past the Unicode range such as F4 90 80 80 (0x110000).
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

// The code point that ends the text, for trimming from the right.
std::optional<Decoded> decode_last(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        // The sequence must fill the whole suffix. For "A" followed by a stray 80, the two-byte
        // suffix decodes as just "A", so the length check rejects it and no last character is
        // found.
        if (auto decoded = decode_one(text.substr(text.size() - length)); decoded && decoded->length == length)
            return decoded;
    }
    return std::nullopt;
}

// The characters outside ASCII whose full upper-case mapping is all ASCII:
// the only ones that can make a text equal to an ASCII name once
// upper-cased. No table of the whole mapping is needed for that, and this
// set has stayed the same through every Unicode version.
struct AsciiUpper {
    char32_t code_point;
    std::string_view upper;
};
constexpr AsciiUpper ASCII_UPPER_FORMS[] = {
    {0x00DF, "SS"},  // sharp s
    {0x0131, "I"},   // dotless i
    {0x017F, "S"},   // long s
    {0xFB00, "FF"},  {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"},
    {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},  // Latin ligatures
};

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // An all-blank text is used up here; the decoder returns none on empty input, which ends both
    // loops.
    while (auto first = decode_one(text)) {
        if (!is_white_space(first->code_point)) break;
        text.remove_prefix(first->length);
    }
    while (auto last = decode_last(text)) {
        if (!is_white_space(last->code_point)) break;
        text.remove_suffix(last->length);
    }
    return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        auto decoded = decode_one(text);
        // A bad byte advances by one, so the loop always ends: E2 82 41 counts as three.
        text.remove_prefix(decoded ? decoded->length : 1);
        ++count;
    }
    return count;
}

std::string printable_text(std::string_view bytes) {
    constexpr std::string_view REPLACEMENT = "\uFFFD";
    std::string out;
    // Only a starting size, since U+FFFD takes three bytes and may stand for a single input byte.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto decoded = decode_one(bytes);
        const std::size_t length = decoded ? decoded->length : 1;
        const bool control =
            decoded && (decoded->code_point < 0x20 || (decoded->code_point >= 0x7F && decoded->code_point <= 0x9F));
        if (decoded && !control)
            out.append(bytes.substr(0, length));
        else
            out.append(REPLACEMENT);
        bytes.remove_prefix(length);
    }
    return out;
}

std::optional<std::string> to_upper_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!decoded) return std::nullopt;
        text.remove_prefix(decoded->length);
        const char32_t c = decoded->code_point;
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            continue;
        }
        bool found = false;
        for (const auto& form : ASCII_UPPER_FORMS) {
            if (form.code_point != c) continue;
            out += form.upper;
            found = true;
            break;
        }
        // One character without an ASCII upper-case form rules out the whole text: U+FB01 followed
        // by "x" gives "FIX", but U+00E9 gives none.
        if (!found) return std::nullopt;
    }
    return out;
}

}  // namespace lumeran
