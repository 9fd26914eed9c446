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

// How `quoted` escapes a text. Every form writes the text in double quotes with a backslash
// before '"' and '\', and \t, \n, \r for those; they differ in the rest:
enum class QuoteForm {
    // For refusal texts that quote what was given: \u{..} (hex without leading zeros) for the
    // other C0 controls and U+007F; every other byte as it is, valid UTF-8 or not.
    debug,
    // A JSON string: \b and \f, \u00 and two lower-case hex digits for the other C0 controls;
    // every other byte (U+007F and invalid UTF-8 included) as it is.
    json,
    // For messages that show a name: invalid UTF-8 read as U+FFFD first, \0 for U+0000, and
    // \u{..} for any other control, format character, separator or space but the ASCII space.
    printable,
};

std::string quoted(std::string_view text, QuoteForm form);

}  // namespace tarvo::conn
