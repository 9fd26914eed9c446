/*
 * Text helpers for UTF-8, white space, hex, base64 and quoting. decode_utf8 is the strict base:
 * decode_utf8_lossy uses it to find the valid stretches and replaces the rest, and lower_unicode
 * and the printable form of quoted repair their input that way before working on code points.
 * append_utf8 is the way back to bytes. Malformed input gives none from the strict decoders, while
 * trim_unicode just stops at it. The only lasting state is the locale that lower_unicode creates
 * on its first call.
 */
#include "text.hpp"

#include <locale.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwctype>

namespace tarvo::conn {

// Decodes UTF-8 into code points; none for a malformed text.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a continuation byte.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC, the lead gives 2, the next byte makes it 0x82 and the last 0x20AC.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, so that overlong forms are refused: C0
        // 80 decodes to 0, which is below 0x80. The test after it also refuses surrogates and
        // values above U+10FFFF.
        static constexpr std::array<char32_t, 5> min_for_length{0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_length[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// The zero width space U+200B and the byte order mark U+FEFF do not count, so trim_unicode leaves
// them in place.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}


namespace {

// Length of the longest prefix of `bytes` (at most 3) that could start a valid sequence,
// at least 1: the part one U+FFFD replaces.
std::size_t invalid_run(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Starting at 1 guarantees that the caller moves on even at a stray byte; bytes must not be
    // empty. For E2 82 41 the answer is 2, so the 41 is kept as a character.
    std::size_t k = 1;
    while (k < length && k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) ++k;
    return k;
}

}  // namespace

// Does not check its argument: surrogates and values above U+10FFFF would be written as malformed
// bytes, so callers pass code points that came from a valid decoding.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The result is always valid UTF-8, so decode_utf8 accepts it. It can be longer than the input,
// because one bad byte becomes three.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // The longest valid prefix goes through unchanged.
        std::size_t valid = 0;
        while (valid < bytes.size()) {
            const auto lead = static_cast<unsigned char>(bytes[valid]);
            const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
            // Decodes one sequence at a time, so a bad byte ends the valid prefix exactly where it
            // stands.
            if (length == 0 || valid + length > bytes.size() ||
                !decode_utf8(bytes.substr(valid, length))) {
                break;
            }
            valid += length;
        }
        out.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (bytes.empty()) break;
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(invalid_run(bytes));
    }
    return out;
}

std::string lower_unicode(std::string_view text) {
    // Created once and kept for the life of the process. Naming the locale makes the result
    // independent of the one the process has set. If it cannot be created, only A to Z are
    // lowered.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const auto decoded = decode_utf8(decode_utf8_lossy(text));
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : decoded.value_or(std::vector<char32_t>{})) {
        char32_t lower = cp;
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') lower = cp + 32;
        } else if (utf8 != static_cast<locale_t>(0)) {
            // Maps one code point to one code point, so mappings that would need several
            // characters are not made. The byte length can still change.
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        }
        append_utf8(out, lower);
    }
    return out;
}

namespace {

// The code point at the start of a valid UTF-8 text and its length, or none.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return std::nullopt;
    // Only the bytes of the first character are decoded, so malformed text further on does not
    // matter here.
    auto decoded = decode_utf8(text.substr(0, length));
    if (!decoded || decoded->size() != 1) return std::nullopt;
    return std::pair{decoded->front(), length};
}

}  // namespace

// Returns a view into the caller's text, which must outlive it. Malformed bytes at either end stop
// the trimming on that side.
std::string_view trim_unicode(std::string_view text) {
    while (auto cp = first_code_point(text)) {
        if (!is_unicode_space(cp->first)) break;
        text.remove_prefix(cp->second);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes to the lead byte, looking at no more than 4 bytes.
        // For a final U+3000, E3 80 80, it moves from the last byte to E3.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto cp = first_code_point(text.substr(start));
        // The character found must end exactly at the end of the text; otherwise stray
        // continuation bytes follow it and nothing more is removed.
        if (!cp || start + cp->second != text.size() || !is_unicode_space(cp->first)) break;
        text.remove_suffix(cp->second);
    }
    return text;
}

// Writes two digits for each byte, high half first, so 0x0A becomes "0a" and leading zeros are
// kept.
std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string hex_lower(std::span<const std::byte> bytes) {
    return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Knows the standard alphabet only: '-' and '_' give -1. So does '=', which decode_base64_text
// handles before it calls this.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict apart from white space, which is skipped anywhere. Padding is required, so "TWE=" decodes
// but "TWE" does not. An empty text gives an empty vector, not none.
std::optional<std::vector<unsigned char>> decode_base64_text(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int in_group = 0;  // sextets in the current group
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            // Padding completes a group of two or three sextets, and nothing but padding follows.
            if (in_group + padding < 2) return std::nullopt;
            ++padding;
            if (in_group + padding > 4) return std::nullopt;
            continue;
        }
        const int value = base64_value(c);
        // A sextet after padding is refused, so two padded texts cannot be joined into one.
        if (value < 0 || padding > 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++in_group == 4) {
            // Four sextets make 24 bits, and each cast keeps the low 8 of the shifted value.
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            in_group = 0;
        }
    }
    // A final group of two or three sextets needs its padding; the bits it leaves over are zero.
    if (in_group != 0 && in_group + padding != 4) return std::nullopt;
    if (in_group == 2) {
        // Two sextets are 12 bits, of which 8 are data. "TQ==" gives 19 * 64 + 16 = 1232, whose
        // low 4 bits are zero, and 1232 >> 4 = 77. "TR==" leaves a 1 there and is refused, so each
        // byte string has one spelling apart from white space.
        if ((group & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(group >> 4));
    } else if (in_group == 3) {
        if ((group & 0x3) != 0) return std::nullopt;
        // 18 bits hold two bytes and 2 spare bits: "TWE=" gives 77 and 97.
        out.push_back(static_cast<unsigned char>(group >> 10));
        out.push_back(static_cast<unsigned char>(group >> 2));
    }
    return out;
}

namespace {

// Controls, format characters, separators and spaces other than the ASCII space.
bool is_non_printing(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return true;
    if (c >= 0x600 && c <= 0x605) return true;
    if (c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x1680 || c == 0x180E) return true;
    if (c >= 0x2000 && c <= 0x200F) return true;
    if (c >= 0x2028 && c <= 0x202F) return true;
    if (c >= 0x205F && c <= 0x206F) return true;
    if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return true;
    if (c >= 0xE0000 && c <= 0xE007F) return true;
    return false;
}

// Appends one character of the text in its quoted form: a byte for the byte forms, a code
// point for the printable one.
void append_quoted(std::string& out, char32_t c, QuoteForm form) {
    static constexpr char digits[] = "0123456789abcdef";
    // These five escapes are the same in every form, so the forms below never see them.
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    const auto braced_hex = [&] {
        char text[16];
        std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
        out += text;
    };
    switch (form) {
        case QuoteForm::debug:
            // Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 characters come out
            // whole.
            if (c < 0x20 || c == 0x7F)
                braced_hex();
            else
                out += static_cast<char>(c);
            return;
        case QuoteForm::json:
            if (c == '\b')
                out += "\\b";
            else if (c == '\f')
                out += "\\f";
            else if (c < 0x20) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
            return;
        case QuoteForm::printable:
            if (c == 0)
                out += "\\0";
            else if (is_non_printing(c))
                braced_hex();
            else
                append_utf8(out, c);
            return;
    }
}

}  // namespace

std::string quoted(std::string_view text, QuoteForm form) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    if (form == QuoteForm::printable) {
        // Malformed bytes are replaced first, so they show up as U+FFFD. The byte forms below pass
        // them on as they are.
        for (char32_t c : decode_utf8(decode_utf8_lossy(text)).value_or(std::vector<char32_t>{}))
            append_quoted(out, c, form);
    } else {
        // The loop variable is unsigned so that a byte from 0x80 up does not turn into a huge code
        // point through sign extension.
        for (unsigned char c : text) append_quoted(out, c, form);
    }
    out += '"';
    return out;
}

}  // namespace tarvo::conn
