#pragma once
// Unicode-aware helpers over UTF-8 text held in std::string.

#include <string>
#include <string_view>

namespace feruna {

// True when the code point has the Unicode White_Space property.
// A byte-order mark (U+FEFF) is not white space.
bool is_unicode_white_space(char32_t code_point);

// Removes Unicode White_Space from both ends. Bytes that are not valid UTF-8 are kept
// and stop the trimming on their side.
std::string_view trim_unicode(std::string_view text);

// Decodes one UTF-8 sequence at text[pos]. On success stores the code point and the
// sequence length and returns true; overlong forms, surrogates and values above
// U+10FFFF are invalid.
bool decode_utf8(std::string_view text, size_t pos, char32_t& code_point, size_t& length);

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD, one replacement per maximal
// invalid subpart, as decoders following the Unicode recommendation do.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace feruna
