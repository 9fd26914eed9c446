/*
 * Answers a page request from a folder on disk. The request path is reduced to a relative name, a
 * few candidate files are tried in order, and the first readable one is sent with a content type
 * taken from its extension.
 */
#include "disk_assets.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace tarvo::shell {
namespace {

std::string content_type_for(const std::filesystem::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".map", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
        {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
    };
    // The lookup is case-sensitive, so "logo.PNG" is sent as application/octet-stream.
    auto it = types.find(p.extension().string());
    return it != types.end() ? it->second : "application/octet-stream";
}

// An empty file gives an empty string and still counts as found. Nothing is answered when the path
// is no regular file or cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

appshell::SchemeResponse serve_from_folder(const std::filesystem::path& root, const std::string& path) {
    std::string rel = path;
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    // Never leave the folder: a request with a ".." segment is not found.
    std::filesystem::path relative(rel);
    for (const auto& part : relative)
        if (part == "..") return appshell::SchemeResponse{.status = 404, .content_type = "text/plain", .body = "not found"};
    if (rel.empty()) rel = "index.html";
    // "/about" tries about, about.html, about/index.html and then index.html. Because of that last
    // entry an unknown name gets the start page with status 200, and 404 is left for the case
    // where index.html cannot be read either.
    const std::string candidates[] = {rel, rel + ".html", rel + "/index.html", "index.html"};
    for (const auto& c : candidates) {
        auto file = root / c;
        if (auto body = read_file(file)) {
            return appshell::SchemeResponse{.status = 200, .content_type = content_type_for(file), .body = *body};
        }
    }
    return appshell::SchemeResponse{.status = 404, .content_type = "text/plain", .body = "not found"};
}

}  // namespace tarvo::shell
