/*
 * Maps clipboard target names to text encodings and converts between those encodings and UTF-8.
 * One table drives it: text_target finds an entry by name, and carrier_of picks the best of the
 * offered names by rank. decode_text and encode_text then do the conversion for the encoding
 * found. UTF-16 and Latin-1 are handled here through code points, while compound text goes to Xlib
 * and falls back to Latin-1 when Xlib fails.
 */
#include "platform/x11/x11_text_targets.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

namespace {

// The names applications use for plain text on the clipboard. UTF-8 is read
// first; text/plain without a charset is only trusted when nothing better is
// offered, and TEXT never carries, since the owner picks its encoding per
// request.
constexpr TextTarget TEXT_TARGETS[] = {
    {"UTF8_STRING", TextEncoding::utf8, 1, "UTF8_STRING"},
    {"text/plain;charset=utf-8", TextEncoding::utf8, 2, "text/plain;charset=utf-8"},
    {"text/plain;charset=UTF-8", TextEncoding::utf8, 2, "text/plain;charset=UTF-8"},
    {"text/plain;charset=utf-16", TextEncoding::utf16, 3, "text/plain;charset=utf-16"},
    {"text/plain;charset=UTF-16", TextEncoding::utf16, 3, "text/plain;charset=UTF-16"},
    {"text/plain;charset=utf-16le", TextEncoding::utf16le, 3, "text/plain;charset=utf-16le"},
    {"text/plain;charset=UTF-16LE", TextEncoding::utf16le, 3, "text/plain;charset=UTF-16LE"},
    {"text/plain;charset=utf-16be", TextEncoding::utf16be, 3, "text/plain;charset=utf-16be"},
    {"text/plain;charset=UTF-16BE", TextEncoding::utf16be, 3, "text/plain;charset=UTF-16BE"},
    {"STRING", TextEncoding::latin1, 4, "STRING"},
    {"COMPOUND_TEXT", TextEncoding::compound_text, 5, "COMPOUND_TEXT"},
    {"text/plain", TextEncoding::ascii, 6, "text/plain"},
    {"TEXT", TextEncoding::compound_text, 0, "COMPOUND_TEXT"},
};

constexpr char32_t REPLACEMENT = 0xFFFD;

// Code points of UTF-8 text; a byte outside a well-formed sequence gives
// U+FFFD. Written here because the few lines are all the X11 layer needs.
std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    // Each pass consumes at least one byte. A bad sequence consumes only its first, so a truncated
    // E2 82 at the end gives two U+FFFD, one for each byte.
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = 0;
        char32_t cp = 0, min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, min = 0x10000;
        }
        // A length of 0 means the byte cannot start a sequence, such as a stray continuation byte.
        // The bounds test must come before the loop reads the following bytes.
        bool ok = length > 0 && i + length <= utf8.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach. Surrogates and values above 0x10FFFF are not valid in UTF-8 either.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Does not check its input, so callers replace lone surrogates first. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool native_little_endian() { return std::endian::native == std::endian::little; }

// A byte order mark overrides the order passed in and is dropped from the text. Without one,
// little decides.
std::string decode_utf16(std::string_view bytes, bool little) {
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE)
            little = true, bytes.remove_prefix(2);
        else if (b0 == 0xFE && b1 == 0xFF)
            little = false, bytes.remove_prefix(2);
    }
    auto unit = [&](std::size_t at) -> char32_t {
        const auto lo = static_cast<unsigned char>(bytes[at + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[at + (little ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        // A high surrogate needs four bytes from i on, hence i + 3. D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600, and the extra step skips the low half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Reached by ordinary units and by surrogates without a partner. Each lone one becomes
        // U+FFFD and only its own two bytes are consumed, so the next unit is still read.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
    }
    if (i < bytes.size()) append_utf8(out, REPLACEMENT);  // an odd byte at the end
    return out;
}

// Writes no byte order mark; the order is the one the caller names. Malformed UTF-8 arrives as
// U+FFFD from code_points and is written as such.
std::string encode_utf16(std::string_view utf8, bool little) {
    std::string out;
    auto put = [&](char32_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    };
    for (char32_t cp : code_points(utf8)) {
        if (cp >= 0x10000) {
            // The reverse of the pairing in decode_utf16: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits give D83D and lower ten bits DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string decode_compound_text(Display* display, std::string_view bytes) {
    // Xlib's converter stops at the first NUL; a text never holds one.
    std::string copy(bytes);
    XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()), intern(display, "COMPOUND_TEXT"), 8,
                           copy.size()};
    char** list = nullptr;
    int count = 0;
    std::string out;
    // Negative results are failures, while a positive one counts characters that could not be
    // converted, and that text is still used.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= 0 && list) {
        for (int i = 0; i < count; ++i) {
            // A property can hold several strings; they are joined with a NUL between them, none
            // after the last.
            if (i > 0) out.push_back('\0');
            out += list[i];
        }
        XFreeStringList(list);
        return out;
    }
    // Unreadable: its ISO 8859-1 part is still text.
    return decode_text(display, TextEncoding::latin1, bytes);
}

std::string encode_compound_text(Display* display, std::string_view utf8) {
    std::string copy(utf8);
    char* list[] = {copy.data()};
    XTextProperty property{};
    // The result belongs to Xlib, so it is copied by its item count and then freed with XFree.
    if (Xutf8TextListToTextProperty(display, list, 1, XCompoundTextStyle, &property) >= 0 && property.value) {
        std::string out(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
        return out;
    }
    // Latin-1 does not lead back here, so the fallback cannot recurse.
    return encode_text(display, TextEncoding::latin1, utf8);
}

}  // namespace

// The comparison is exact and minds case, which is why the table lists both spellings of the
// charset names. The pointer refers to the static table and stays valid; an unknown name gives
// nullptr.
const TextTarget* text_target(std::string_view name) {
    for (const auto& target : TEXT_TARGETS)
        if (target.name == name) return &target;
    return nullptr;
}

const std::vector<std::string>& text_target_names() {
    // Built on the first call and shared from then on, so the returned reference stays valid. The
    // names keep the table's order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& target : TEXT_TARGETS) out.emplace_back(target.name);
        return out;
    }();
    return names;
}

// The lowest rank wins, and rank 0 never carries. From "text/plain", "STRING" and "UTF8_STRING",
// with ranks 6, 4 and 1, it returns the last. On equal ranks the first offered stays, because the
// comparison is strict. Nothing usable gives an empty optional.
std::optional<std::string> carrier_of(const std::vector<std::string>& offered) {
    const TextTarget* best = nullptr;
    std::optional<std::string> name;
    for (const auto& candidate : offered) {
        const TextTarget* target = text_target(candidate);
        if (!target || target->carrier_rank == 0) continue;
        if (!best || target->carrier_rank < best->carrier_rank) best = target, name = candidate;
    }
    return name;
}

// The result for utf8 and ascii is the bytes as they came, without validation. The display is used
// only for compound text.
std::string decode_text(Display* display, TextEncoding encoding, std::string_view bytes) {
    switch (encoding) {
        case TextEncoding::utf8:
            return std::string(bytes);
        case TextEncoding::utf16:
            return decode_utf16(bytes, native_little_endian());
        case TextEncoding::utf16le:
            return decode_utf16(bytes, true);
        case TextEncoding::utf16be:
            return decode_utf16(bytes, false);
        case TextEncoding::ascii:
            // Read leniently: what is not ASCII is most likely UTF-8.
            return std::string(bytes);
        case TextEncoding::latin1: {
            std::string out;
            out.reserve(bytes.size());
            // Latin-1 bytes equal their code points, so E9 becomes U+00E9, written as C3 A9. The
            // cast keeps bytes above 0x7F from turning negative.
            for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
            return out;
        }
        case TextEncoding::compound_text:
            return decode_compound_text(display, bytes);
    }
    return std::string(bytes);
}

std::string encode_text(Display* display, TextEncoding encoding, std::string_view utf8) {
    switch (encoding) {
        case TextEncoding::utf8:
            return std::string(utf8);
        case TextEncoding::utf16:
            return encode_utf16(utf8, native_little_endian());
        case TextEncoding::utf16le:
            return encode_utf16(utf8, true);
        case TextEncoding::utf16be:
            return encode_utf16(utf8, false);
        case TextEncoding::latin1:
        case TextEncoding::ascii: {
            // The first code point the encoding cannot hold. Anything from there on becomes one
            // '?' per code point, including the U+FFFD of malformed input: U+20AC is '?' in both,
            // U+00E9 only in ASCII.
            const char32_t end = encoding == TextEncoding::latin1 ? 0x100 : 0x80;
            std::string out;
            out.reserve(utf8.size());
            for (char32_t cp : code_points(utf8)) out.push_back(cp < end ? static_cast<char>(cp) : '?');
            return out;
        }
        case TextEncoding::compound_text:
            return encode_compound_text(display, utf8);
    }
    return std::string(utf8);
}

}  // namespace lumeran::x11
