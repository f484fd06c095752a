#pragma once
// Unicode helpers over UTF-8 text: the White_Space property, trimming and
// counting scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumeran {

// Whether the code point has the Unicode White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t code_point);

// The text without the White_Space characters at both of its ends.
std::string_view trim_white_space(std::string_view text);

// Nothing is left once White_Space is trimmed from both ends.
bool is_blank(std::string_view text);

// The number of Unicode scalar values. A byte that does not belong to a
// well-formed UTF-8 sequence counts as one, as the replacement character that
// stands for it when the text is shown.
std::size_t count_scalar_values(std::string_view text);

// The text as well-formed UTF-8 without control characters, fit to stand in
// one line of a log: each byte outside a well-formed sequence and each
// control character (U+0000..U+001F, U+007F..U+009F) becomes U+FFFD, so that
// something still shows where it was. Well-formed text without them comes
// back unchanged.
std::string printable_text(std::string_view bytes);

// The text upper-cased with the full Unicode case mapping (so "ß" becomes
// "SS"), when the result is all ASCII; none otherwise, and none for text that
// is not UTF-8. Enough to compare a text with ASCII names regardless of case.
std::optional<std::string> to_upper_ascii(std::string_view text);

}  // namespace lumeran
