#pragma once
// The clipboard's plain text under its many X11 names. Owners offer one text
// under several targets (UTF8_STRING, STRING, TEXT, text/plain, UTF-16 and
// COMPOUND_TEXT among them), each in its own encoding. A snapshot keeps the
// text once, from the best target the owner offered (the carrier), and
// remembers the other names; a restore offers it again under every one of
// them, converted from the carrier.

#include "platform/x11/x11_xlib.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeran::x11 {

enum class TextEncoding {
    utf8,
    // UTF-16 with a byte-order mark, else in this machine's byte order (what
    // the applications that offer it write).
    utf16,
    utf16le,
    utf16be,
    // ISO 8859-1: STRING, by the inter-client conventions.
    latin1,
    // US-ASCII, the charset of text/plain when it names none.
    ascii,
    compound_text,
};

struct TextTarget {
    std::string_view name;
    TextEncoding encoding;
    // Lower is better; 0: never the carrier, only another name for it.
    int carrier_rank;
    // The type of the property a conversion answers with.
    std::string_view reply_type;
};

// The text target of that name, if it is one.
const TextTarget* text_target(std::string_view name);

// Every text target's name, in the order of the table.
const std::vector<std::string>& text_target_names();

// Among the offered target names, the carrier: the best-ranked text target;
// none when no text target can carry the text.
std::optional<std::string> carrier_of(const std::vector<std::string>& offered);

// The carrier's bytes as UTF-8. A UTF-8 carrier is kept as it is; in the
// others what cannot be read becomes U+FFFD.
std::string decode_text(Display* display, TextEncoding encoding, std::string_view bytes);

// UTF-8 text in the target's encoding. A character the encoding cannot hold
// (outside Latin-1 in STRING, outside ASCII in text/plain) becomes "?".
std::string encode_text(Display* display, TextEncoding encoding, std::string_view utf8);

}  // namespace lumeran::x11
