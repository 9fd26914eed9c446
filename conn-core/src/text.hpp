#pragma once
// Text helpers of the connection layer: strict and lossy UTF-8 decoding, white space,
// lower-casing for name order and host comparison, hexadecimal and quoted forms. Pure; any
// thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::conn {

// Decodes UTF-8 into code points; none for a malformed text.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// Every code point lower-cased by the C library's Unicode tables; invalid sequences are
// replaced by U+FFFD first.
std::string lower_unicode(std::string_view text);

// A UTF-8 text without the Unicode white space at both ends. Invalid sequences are not white
// space and stay.
std::string_view trim_unicode(std::string_view text);

// The lower-case hexadecimal text of bytes, two digits per byte, most significant digit first.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::span<const std::byte> bytes);

// The value of a standard base64 digit, or -1 for any other character.
int base64_value(char c);

// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding) with tab, line feed, carriage
// return and space skipped anywhere; none for any other character, a wrong padding, or data
// after the padding.
std::optional<std::vector<unsigned char>> decode_base64_text(std::string_view text);

// The text in double quotes with backslash escapes (\", \\, \n, \r, \t, and \u{..} for
// the other control characters), for refusal texts that quote what was given.
std::string quoted_debug(std::string_view text);

}  // namespace tarvo::conn
