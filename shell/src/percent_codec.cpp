/*
 * Undoes percent escapes in one pass and checks the encoding of the result as a whole.
 */
#include "percent_codec.hpp"

#include <glib.h>

namespace tarvo::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode_utf8(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out += encoded[i];
            continue;
        }
        // For "%41" i + 2 is the last index and "A" results; "%4" ends too early and is refused.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Runs after decoding because one character may span several escapes, as in "%C3%A9".
    if (!g_utf8_validate_len(out.data(), static_cast<gsize>(out.size()), nullptr))
        return std::nullopt;
    return out;
}

}  // namespace tarvo::shell
