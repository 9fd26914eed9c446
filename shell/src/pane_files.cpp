/*
 * Decides whether a set of files sent as base64 text may be mounted, and turns it into a map from
 * path to decoded bytes and content type. validate_file_set drives the rest: for each file it runs
 * the path rule, the extension lookup, a size estimate, the strict decoder and the insertion, in
 * that order. The first failure ends the whole set, and the partly filled map is dropped with it.
 * Nothing is shared between calls except the constant type table.
 */
#include "pane_files.hpp"

#include <array>
#include <utility>

#include "text.hpp"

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
        // A leading, trailing or doubled slash yields an empty segment, so "/a", "a/" and "a//b"
        // fail here along with "a/../b".
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string_view> pane_content_type(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Cutting to the last segment first keeps a dot in a folder name from counting: "v1.2/readme"
    // has no extension, while "lib/a.min.JS" gives "js".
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
            values[i] = conn::base64_value(c);
            if (values[i] < 0) return std::nullopt;
            data = i + 1;
        }
        // data counts the characters before the padding, and the slots of values beyond it are
        // unset, so they must not be read. "QUI=" gives 16, 20, 8 and data 3: bits is 0x414200,
        // and the two bytes 0x41 0x42 come out.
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

std::expected<PaneFiles, std::string> validate_file_set(const std::vector<BundleFile>& files,
                                                        std::size_t limit, std::string_view label) {
    const std::string kind(label);
    // Counted before the loop, so an overlong set costs no decoding.
    if (files.size() > kMaxPaneFiles)
        return std::unexpected(kind + " may have at most " + std::to_string(kMaxPaneFiles) +
                               " files");
    // Whole division: 2097152 bytes read as "2 MiB".
    const std::string size_text =
        kind + " may be at most " + std::to_string(limit / (1024 * 1024)) + " MiB";
    PaneFiles accepted;
    std::size_t total = 0;
    for (const auto& file : files) {
        const auto refuse = [&](std::string_view what) {
            return std::unexpected(std::string(what) + " in " + kind + ": " +
                                   conn::quoted(file.path, conn::QuoteForm::printable));
        };
        if (!check_pane_path(file.path)) return refuse("bad file path");
        auto type = pane_content_type(file.path);
        if (!type) return refuse("file type not allowed");
        // The estimate refuses an oversized file before its base64 is decoded.
        if (file.data.size() / 4 * 3 > limit + 3 - total) return std::unexpected(size_text);
        auto bytes = decode_base64_strict(file.data);
        if (!bytes) return refuse("bad file data");
        total += bytes->size();
        // The estimate can exceed the real size by up to two padding bytes and has three bytes of
        // slack, so the exact bound is settled here. Leaving the loop whenever total passes limit
        // also keeps the subtraction in the next estimate from wrapping around.
        if (total > limit) return std::unexpected(size_text);
        // Paths compare byte for byte, so "A.js" and "a.js" are two files; a repeated path leaves
        // the first entry in place and then refuses the set.
        auto [at, inserted] = accepted.try_emplace(file.path, PaneFile{std::move(*bytes), *type});
        (void)at;
        if (!inserted) return refuse("duplicate file");
    }
    return accepted;
}

}  // namespace tarvo::shell
