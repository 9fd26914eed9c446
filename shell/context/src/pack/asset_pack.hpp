#pragma once
// Packing the built front end into the blob that the executable embeds: every file
// Brotli-compressed, the SHA-256 hashes of the scripts and of each page's inline scripts.
// Used by the build-time packer and by tests; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell {

struct PackedAsset {
    std::string path;  // "/" and the file's place in the folder, "/" separated
    std::string compressed;
    std::uint64_t size = 0;  // uncompressed bytes
};

struct AssetPack {
    std::vector<PackedAsset> assets;         // sorted by path
    std::vector<std::string> script_hashes;  // one per ".js" file, in path order
    std::map<std::string, std::vector<std::string>> page_hashes;  // per ".html" file
};

// "sha256-" and the standard base64 of the SHA-256 digest of `bytes`.
std::string sha256_source(std::string_view bytes);

// The texts of the inline scripts of a page (script elements without a src attribute).
std::vector<std::string> inline_scripts(std::string_view html);

// Walks `root`, compresses every regular file at the given Brotli quality (0..11).
std::expected<AssetPack, std::string> pack_folder(const std::filesystem::path& root, int quality);

// The blob layout read back by `parse_asset_blob`: "TVAB", a little-endian u64 index length,
// the index as JSON, then the compressed files one after the other.
std::string serialize_pack(const AssetPack& pack);

}  // namespace tarvo::shell
