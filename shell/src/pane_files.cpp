#include "pane_files.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace tarvo::shell {
namespace {

constexpr std::size_t kMaxPathBytes = 512;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};
constexpr std::array<TypeRow, 13> kTypes = {{
    {"js", kScriptType},
    {"mjs", kScriptType},
    {"css", "text/css; charset=utf-8"},
    {"html", kHtmlType},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", kSvgType},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"woff2", "font/woff2"},
}};

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The next code point of UTF-8 text and its length; an invalid sequence reads as one byte
// with no code point.
std::pair<std::optional<char32_t>, std::size_t> next_code_point(std::string_view s,
                                                                std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = b0 >= 0xF0 && b0 <= 0xF4  ? 4
                      : b0 >= 0xE0              ? 3
                      : b0 >= 0xC2 && b0 < 0xE0 ? 2
                                                : 0;
    if (len == 0 || at + len > s.size()) return {std::nullopt, 1};
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
    return {cp, len};
}

// Characters a message writes escaped: controls, format characters, separators and spaces
// other than the ASCII space.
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

std::string hex_lower(std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

}  // namespace

bool check_pane_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b == '\\' || b < 0x20 || b == 0x7F) return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < path.size()) {
            const auto next = static_cast<unsigned char>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string_view> pane_content_type(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension(last.substr(dot + 1));
    for (char& c : extension) c = ascii_lower(c);
    for (const auto& row : kTypes)
        if (row.extension == extension) return row.type;
    return std::nullopt;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        int values[4];
        int data = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[group + i];
            if (c == '=') {
                // Padding only ends the last group, after at least two data characters.
                if (!last || i < 2) return std::nullopt;
                for (int j = i; j < 4; ++j)
                    if (text[group + j] != '=') return std::nullopt;
                break;
            }
            values[i] = base64_value(c);
            if (values[i] < 0) return std::nullopt;
            data = i + 1;
        }
        const std::uint32_t bits = (static_cast<std::uint32_t>(values[0]) << 18) |
                                   (static_cast<std::uint32_t>(values[1]) << 12) |
                                   (data > 2 ? static_cast<std::uint32_t>(values[2]) << 6 : 0) |
                                   (data > 3 ? static_cast<std::uint32_t>(values[3]) : 0);
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        if (data > 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (data > 3) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

std::string quote_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t at = 0; at < path.size();) {
        auto [cp, len] = next_code_point(path, at);
        if (!cp) {
            out += "\\u{fffd}";
        } else if (*cp == '"' || *cp == '\\') {
            out += '\\';
            out += static_cast<char>(*cp);
        } else if (*cp == '\t') {
            out += "\\t";
        } else if (*cp == '\r') {
            out += "\\r";
        } else if (*cp == '\n') {
            out += "\\n";
        } else if (*cp == 0) {
            out += "\\0";
        } else if (is_non_printing(*cp)) {
            out += "\\u{" + hex_lower(*cp) + "}";
        } else {
            out.append(path.substr(at, len));
        }
        at += len;
    }
    out += '"';
    return out;
}

std::expected<PaneFiles, std::string> validate_file_set(const std::vector<BundleFile>& files,
                                                        std::size_t limit, std::string_view label) {
    const std::string kind(label);
    if (files.size() > kMaxPaneFiles)
        return std::unexpected(kind + " may have at most " + std::to_string(kMaxPaneFiles) +
                               " files");
    const std::string size_text =
        kind + " may be at most " + std::to_string(limit / (1024 * 1024)) + " MiB";
    PaneFiles accepted;
    std::size_t total = 0;
    for (const auto& file : files) {
        if (!check_pane_path(file.path))
            return std::unexpected("bad file path in " + kind + ": " + quote_path(file.path));
        auto type = pane_content_type(file.path);
        if (!type)
            return std::unexpected("file type not allowed in " + kind + ": " +
                                   quote_path(file.path));
        // The estimate refuses an oversized file before its base64 is decoded.
        if (file.data.size() / 4 * 3 > limit + 3 - total) return std::unexpected(size_text);
        auto bytes = decode_base64_strict(file.data);
        if (!bytes)
            return std::unexpected("bad file data in " + kind + ": " + quote_path(file.path));
        total += bytes->size();
        if (total > limit) return std::unexpected(size_text);
        auto [at, inserted] = accepted.try_emplace(file.path, PaneFile{std::move(*bytes), *type});
        (void)at;
        if (!inserted)
            return std::unexpected("duplicate file in " + kind + ": " + quote_path(file.path));
    }
    return accepted;
}

}  // namespace tarvo::shell
