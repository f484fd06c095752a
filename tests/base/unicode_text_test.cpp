/*
 * Pins down how the text helpers treat Unicode and malformed UTF-8, by tables of inputs and
 * expected results. Trimming agrees with the white-space set listed in the first test. Bytes that
 * form no character are handled one at a time: each is counted singly or turned singly into
 * U+FFFD, and one is enough to stop the trimming or to refuse an upper-case form.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/unicode_text.h"

namespace lumeran {
namespace {

TEST(WhiteSpace, ExactlyTheCodePointsWithTheProperty) {
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // The cast makes a failure name the code point as a hexadecimal number.
    for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Neighbours and look-alikes that are not White_Space.
    const char32_t others[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,   0x180E, 0x1FFF,
                               0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, 'a'};
    for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(TrimWhiteSpace, RemovesOnlyWhiteSpaceAtBothEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"ascii blanks", "  word ", "word"},
        {"inner blanks stay", "\tone two\n", "one two"},
        {"ideographic and no-break spaces", "\u3000\u00A0단어\u2003\u202F", "단어"},
        {"next line and separators", "\u0085\u2028x\u2029", "x"},
        {"only white space", " \u3000\t", ""},
        {"empty", "", ""},
        {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"a stray byte ends the trimming", "\xff  x  \xfe", "\xff  x  \xfe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
        // Blank means that trimming leaves nothing, so the empty text counts as blank too.
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.name;
    }
}

TEST(CountScalarValues, CountsCharactersNotBytesOrUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    // A byte that belongs to no valid sequence counts as one: a, FF and a C3 without its
    // continuation byte make 3, while the four bytes of U+1F600 followed by a make 2.
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "hello", 5},
        {"two Korean syllables", "안녕", 2},
        {"outside the basic plane", "\U0001F600a", 2},
        {"blanks counted", "  hello ", 8},
        {"each stray byte counts once", "a\xff\xc3", 3},
        {"an encoded surrogate is not a character", "\xed\xa0\x80", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(count_scalar_values(c.text), c.count) << c.name;
}

TEST(PrintableText, ControlCharactersAndStrayBytesBecomeTheReplacementCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string printable;
    };
    // The embedded NUL case passes its length, 3, since a plain literal would end at the NUL. The
    // Latin-1 literal is split because a hex escape takes in every hex digit after it, so the d of
    // diteur would become part of the escape before it.
    const Case cases[] = {
        {"plain identifier unchanged", "org.example.Editor", "org.example.Editor"},
        {"Korean and outside the basic plane unchanged", "메모장\U0001F600", "메모장\U0001F600"},
        {"line breaks", "Editor\n1700000000 forged\r", "Editor\uFFFD1700000000 forged\uFFFD"},
        {"tab, escape and delete", "a\tb\x1b[0m\x7f", "a\uFFFDb\uFFFD[0m\uFFFD"},
        {"an embedded NUL", std::string("a\0b", 3), "a\uFFFDb"},
        {"C1 controls, next line among them", "x\u0085\u009Fy", "x\uFFFD\uFFFDy"},
        {"the first character after the C1 range stays", "\u00A0", "\u00A0"},
        // clang-format off
        {"Latin-1 bytes", "\xc9" "diteur \xe0 l'\xe9" "cole", "\uFFFD" "diteur \uFFFD l'\uFFFD" "cole"},
        // clang-format on
        {"a cut sequence at the end", "ab\xea\xb0", "ab\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.bytes), c.printable) << c.name;
}

TEST(ToUpperAscii, FullCaseMappingWhereTheResultIsAscii) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> upper;
    };
    // No value means that the full upper-case form still holds something outside ASCII, or that
    // the text is not UTF-8; U+212A maps to itself and so has none. One character may become
    // several: the seven ligatures give FF, FI, FL, FFI, FFL, ST and ST. Empty text gives an empty
    // string, which is a value.
    const Case cases[] = {
        {"ascii", "Shift+keyT", "SHIFT+KEYT"},
        {"dotless i", "\u0131", "I"},
        {"long s", "\u017Fhift", "SHIFT"},
        {"sharp s grows", "\u00DF", "SS"},
        {"ligatures", "\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06", "FFFIFLFFIFFLSTST"},
        {"dotted capital i has no ascii form", "\u0130", std::nullopt},
        {"kelvin sign is already upper case", "\u212A", std::nullopt},
        {"fullwidth letter", "\uFF41", std::nullopt},
        {"hangul", "가", std::nullopt},
        {"not UTF-8", "a\xff", std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper_ascii(c.text), c.upper) << c.name;
}

}  // namespace
}  // namespace lumeran
