/*
 * Unpacks a blob of Brotli-compressed files and answers requests from it. parse_asset_blob checks
 * the blob's structure once and leaves the records sorted by path, which find relies on;
 * serve_asset then picks a record, decompresses it and adds a content type and, for pages and
 * scripts, a policy header. The hashes read from the blob's index end up in the policies of HTML
 * pages. Records refer to the blob's own bytes, so the blob has to outlive the table. Nothing is
 * cached: a repeated request decompresses again.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tarvo::shell {
namespace {

// The blob opens with these four bytes, followed by eight bytes of index length, the JSON index
// and the file data.
constexpr std::string_view kMagic = "TVAB";
// A record claiming more than this is a broken index, not a file of ours.
constexpr std::uint64_t kMaxAssetSize = std::uint64_t{1} << 30;

// page_hashes returns a reference, so a page without hashes needs an empty list that outlives the
// call.
const std::vector<std::string> kNoHashes;

// Least significant byte first, whatever the machine's own order: 2C 01 and six zero bytes give 1
// * 256 + 44 = 300. The caller has to pass at least eight bytes.
std::uint64_t read_u64(std::span<const std::byte> bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// On false, out may already hold the texts before the bad item; parse_asset_blob then gives up the
// whole table. An empty list is accepted.
bool read_texts(const nlohmann::json& list, std::vector<std::string>& out) {
    if (!list.is_array()) return false;
    for (const auto& item : list) {
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

std::vector<std::string> split_directives(std::string_view policy) {
    std::vector<std::string> directives;
    std::size_t start = 0;
    // After the last part, start becomes size + 1 and ends the loop. Empty parts are dropped, so
    // "a; ;b;" gives "a" and "b".
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = policy.substr(start, end - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) directives.emplace_back(part);
        start = end + 1;
    }
    return directives;
}

// Without a space, find gives npos and the whole directive is the name. The result is a view into
// the argument.
std::string_view directive_name(std::string_view directive) { return directive.substr(0, directive.find(' ')); }

}  // namespace

const AssetRecord* AssetTable::find(std::string_view path) const {
    // The binary search needs the order set by parse_asset_blob. It lands on the first path not
    // less than the wanted one, hence the equality test after it.
    auto it = std::ranges::lower_bound(records_, path, {}, &AssetRecord::path);
    return it != records_.end() && it->path == path ? &*it : nullptr;
}

const std::vector<std::string>& AssetTable::page_hashes(std::string_view page) const {
    auto it = page_hashes_.find(page);
    return it == page_hashes_.end() ? kNoHashes : it->second;
}

std::expected<AssetTable, std::string> parse_asset_blob(std::span<const std::byte> blob) {
    const auto bad = [](std::string why) { return std::unexpected("the embedded asset table is broken: " + why); };
    if (blob.size() < kMagic.size() + 8 ||
        std::string_view(reinterpret_cast<const char*>(blob.data()), kMagic.size()) != kMagic)
        return bad("no asset blob header");
    const std::uint64_t index_size = read_u64(blob.subspan(kMagic.size(), 8));
    const std::span<const std::byte> rest = blob.subspan(kMagic.size() + 8);
    // Has to come before the parse and the subspan below, which both take index_size as lying
    // inside rest.
    if (index_size > rest.size()) return bad("index runs past the end");
    const auto index = nlohmann::json::parse(reinterpret_cast<const char*>(rest.data()),
                                             reinterpret_cast<const char*>(rest.data()) + index_size, nullptr, false);
    const std::span<const std::byte> data = rest.subspan(index_size);
    if (!index.is_object() || !index.contains("files") || !index["files"].is_array()) return bad("no file list");

    AssetTable table;
    for (const auto& file : index["files"]) {
        if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) return bad("a file without a path");
        // The unsigned test refuses negative numbers and fractions, so the conversions below
        // cannot change a value.
        for (const char* key : {"offset", "compressed", "size"})
            if (!file.contains(key) || !file[key].is_number_unsigned()) return bad("a file without its sizes");
        const auto offset = file["offset"].get<std::uint64_t>();
        const auto compressed = file["compressed"].get<std::uint64_t>();
        const auto size = file["size"].get<std::uint64_t>();
        // Subtracting avoids a sum that could wrap round 64 bits, and testing offset first keeps
        // the subtraction from going below zero. With 100 bytes of data, offset 90 and 20
        // compressed bytes, 20 > 10 is refused.
        if (offset > data.size() || compressed > data.size() - offset || size > kMaxAssetSize)
            return bad("a file lies outside the blob");
        table.records_.push_back(AssetRecord{.path = file["path"].get<std::string>(),
                                             .compressed = data.subspan(offset, compressed),
                                             .size = size});
    }
    // Sorting serves find and also puts equal paths side by side, where adjacent_find can see
    // them.
    std::ranges::sort(table.records_, {}, &AssetRecord::path);
    if (std::ranges::adjacent_find(table.records_, {}, &AssetRecord::path) != table.records_.end())
        return bad("a path occurs twice");
    if (!index.contains("script_hashes") || !read_texts(index["script_hashes"], table.script_hashes_))
        return bad("no script hashes");
    if (!index.contains("page_hashes") || !index["page_hashes"].is_object()) return bad("no page hashes");
    // Keys have to be spelled like the record paths, leading slash included, because serve_asset
    // looks hashes up by record path.
    for (const auto& [page, hashes] : index["page_hashes"].items())
        if (!read_texts(hashes, table.page_hashes_[page])) return bad("bad hashes of " + page);
    return table;
}

std::expected<std::string, std::string> decompress(const AssetRecord& record) {
    // The buffer takes the size the index claims, which parse_asset_blob has capped at 1 GiB.
    std::string out(record.size, '\0');
    // Goes in as the room available and comes back as the bytes written. A stream longer than
    // claimed fails in the decoder, a shorter one in the comparison with out.size().
    std::size_t decoded = out.size();
    const auto result =
        BrotliDecoderDecompress(record.compressed.size(), reinterpret_cast<const std::uint8_t*>(record.compressed.data()),
                                &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size())
        return std::unexpected("the compressed asset " + record.path + " is corrupt");
    return out;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".map", "application/json"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    // The name must be longer than the extension, so a file called just ".js" gets the fallback
    // type. The last extension decides: "app.js.map" is JSON.
    for (const auto& [extension, type] : types)
        if (name.size() > extension.size() && name.ends_with(extension)) return type;
    return "application/octet-stream";
}

std::string page_content_security_policy(const AssetTable& table, std::string_view csp, std::string_view page) {
    std::string sources;
    // Each hash is quoted and led by a space, so the run can be appended to a directive as it
    // stands.
    for (const auto* list : {&table.script_hashes(), &table.page_hashes(page)})
        for (const auto& hash : *list) sources += " '" + hash + "'";
    std::vector<std::string> directives = split_directives(csp);
    // With neither script-src nor default-src the hashes are left out: such a policy does not
    // restrict scripts, and a new script-src would begin to.
    if (!sources.empty()) {
        auto script = std::ranges::find_if(directives, [](const auto& d) { return directive_name(d) == "script-src"; });
        auto fallback = std::ranges::find_if(directives, [](const auto& d) { return directive_name(d) == "default-src"; });
        if (script != directives.end()) {
            *script += sources;
        } else if (fallback != directives.end()) {
            // A script directive of its own replaces the default for scripts, so it starts with
            // the default's sources: the hashes add to what was allowed, they take nothing away.
            directives.push_back("script-src" + fallback->substr(std::string_view("default-src").size()) + sources);
        }
    }
    std::string policy;
    for (const auto& directive : directives) policy += (policy.empty() ? "" : "; ") + directive;
    return policy;
}

// Tries the path itself, then as a page name, then as a directory, and last the start page.
// "/settings" looks for "/settings", "/settings.html", "/settings/index.html" and "/index.html".
// An unknown path is therefore answered with the start page, and not_found arises when the table
// lacks that too.
std::expected<AssetResponse, AssetError> serve_asset(const AssetTable& table, std::string_view csp,
                                                     std::string_view request_path) {
    std::string_view path = request_path;
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string base = path.empty() ? std::string("index.html") : std::string(path);
    for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("index.html")}) {
        const AssetRecord* record = table.find("/" + candidate);
        if (record == nullptr) continue;
        auto body = decompress(*record);
        // A damaged file ends the search; falling through to the next candidate would hide it
        // behind another page.
        if (!body) return std::unexpected(AssetError{AssetFailure::corrupt, body.error()});
        // Type and policy follow the record found, not the request: "/settings" answered by
        // "/index.html" is sent as HTML with the hashes of "/index.html".
        AssetResponse response{.content_type = std::string(content_type_for(record->path)), .body = std::move(*body)};
        if (record->path.ends_with(".html"))
            response.headers.emplace_back("Content-Security-Policy",
                                          page_content_security_policy(table, csp, record->path));
        else if (response.content_type.starts_with("text/javascript"))
            // A dedicated worker is held to the policy its script arrives with, not to its page's:
            // every script carries the page's policy, so a worker's sockets meet the same
            // connect-src. A page ignores the header on the scripts it loads.
            response.headers.emplace_back("Content-Security-Policy", std::string(csp));
        return response;
    }
    return std::unexpected(AssetError{AssetFailure::not_found, "no asset for " + std::string(request_path)});
}

}  // namespace tarvo::shell
