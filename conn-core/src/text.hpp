#pragma once
// UTF-8 helpers of the connection layer: strict and lossy decoding, white space, and
// lower-casing for name order and host comparison. Pure; any thread.
#include <optional>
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

}  // namespace tarvo::conn
