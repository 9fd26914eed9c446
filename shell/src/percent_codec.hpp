#pragma once
// Percent-decoding of names that come inside addresses. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell {

// "%" and two hex digits (either case) become that byte; other bytes are copied ("+" stays
// "+"). None for a "%" without two hex digits after it, or a result that is not valid UTF-8
// or holds a NUL.
std::optional<std::string> percent_decode_utf8(std::string_view encoded);

}  // namespace tarvo::shell
