#pragma once
// Reading UTF-8 one sequence at a time, with the well-formedness table of
// Unicode (no overlongs, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string_view>

namespace lumeran {

struct Utf8Front {
    enum class Kind {
        valid,       // a whole sequence of `length` bytes
        incomplete,  // the `length` bytes left are the start of a sequence
        invalid,     // the `length` bytes are the maximal ill-formed subpart, shown as one U+FFFD
    };
    Kind kind;
    std::size_t length;
};

// What stands at the front of non-empty bytes.
inline Utf8Front utf8_front(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {Utf8Front::Kind::valid, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {Utf8Front::Kind::invalid, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {Utf8Front::Kind::incomplete, i};
        const unsigned char byte = at(i);
        const bool fits = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!fits) return {Utf8Front::Kind::invalid, i};
    }
    return {Utf8Front::Kind::valid, length};
}

}  // namespace lumeran
