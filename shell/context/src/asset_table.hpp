#pragma once
// The embedded front end: every file of the built web folder, Brotli-compressed, looked up by
// its exact path, with the hashes of its scripts; and the asset server's answer to a request
// on the app's own origin. Read-only after parsing; any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::shell {

struct AssetRecord {
    std::string path;  // "/index.html", "/assets/main-A4oIsdRi.js"
    std::span<const std::byte> compressed;
    std::uint64_t size = 0;  // uncompressed bytes
};

// Views into a blob made by `serialize_pack`; the blob must outlive the table.
class AssetTable {
public:
    AssetTable() = default;

    // Exact, case-sensitive lookup; null when the table does not hold the path.
    const AssetRecord* find(std::string_view path) const;
    const std::vector<AssetRecord>& records() const { return records_; }
    // "sha256-..." of every ".js" file.
    const std::vector<std::string>& script_hashes() const { return script_hashes_; }
    // The hashes of a page's inline scripts; empty for a path that is no page.
    const std::vector<std::string>& page_hashes(std::string_view page) const;

private:
    friend std::expected<AssetTable, std::string> parse_asset_blob(std::span<const std::byte> blob);
    std::vector<AssetRecord> records_;  // sorted by path
    std::vector<std::string> script_hashes_;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

std::expected<AssetTable, std::string> parse_asset_blob(std::span<const std::byte> blob);

// The whole file, decompressed; an error for a corrupt record.
std::expected<std::string, std::string> decompress(const AssetRecord& record);

// The content type for a file name, from its extension.
std::string_view content_type_for(std::string_view path);

// The policy of a page: `csp` with the table's script hashes and the page's inline-script
// hashes added as allowed script sources.
std::string page_content_security_policy(const AssetTable& table, std::string_view csp, std::string_view page);

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class AssetFailure {
    not_found,  // nothing matched, not even "index.html"
    corrupt,    // the record does not decompress
};

struct AssetError {
    AssetFailure failure;
    std::string message;
};

// Answers a request path on the app's own origin ("/", "/mock", "/assets/x.js"). Tries the
// path, the path with ".html", the path with "/index.html", then "index.html". Every answer
// whose file is a page carries the page's "Content-Security-Policy".
std::expected<AssetResponse, AssetError> serve_asset(const AssetTable& table, std::string_view csp,
                                                     std::string_view request_path);

}  // namespace tarvo::shell
