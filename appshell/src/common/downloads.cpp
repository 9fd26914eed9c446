/*
 * Plain string and path logic for downloads: nothing here touches the disk, and whether a path is
 * free is left to the `taken` callback. A suggested name has to be cleaned before it is joined to
 * the folder, because joining an absolute name would replace the folder altogether.
 */
#include "appshell/downloads.hpp"

namespace tarvo::appshell {

bool download_allowed(std::string_view uri, std::string_view window_label, std::string_view app_scheme) {
    if (window_label != "main" || app_scheme.empty()) return false;
    std::string prefix = "blob:" + std::string(app_scheme) + "://localhost/";
    return uri.starts_with(prefix);
}

namespace {
constexpr std::size_t kMaxNameBytes = 200;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped. While it is a continuation byte the cut moves back, so
    // a three-byte character at 199 to 201 leaves 199 bytes.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}
}  // namespace

std::string clean_download_name(std::string_view suggested) {
    auto slash = suggested.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    std::string out;
    for (char c : base) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        out.push_back(c);
    }
    // " .env" becomes "env"; "..." has no start at all and ends as "download".
    std::size_t start = out.find_first_not_of(". ");
    out = start == std::string::npos ? std::string() : out.substr(start);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    out = cut_utf8(std::move(out), kMaxNameBytes);
    return out.empty() ? std::string("download") : out;
}

std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken) {
    std::filesystem::path first = folder / name;
    if (!taken(first)) return first;
    // Only the last dot splits, so "a.tar.gz" becomes "a.tar (2).gz"; a dot in first place starts
    // no extension.
    auto dot = name.rfind('.');
    bool has_ext = dot != std::string::npos && dot > 0;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    std::string ext = has_ext ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::filesystem::path next = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!taken(next)) return next;
    }
}

}  // namespace tarvo::appshell
