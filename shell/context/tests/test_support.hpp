/*
 * Gives the tests fixture bytes and tables built in memory, by serialising a pack and parsing the
 * result as a real blob would be.
 */
#pragma once
// Helpers shared by the context tests.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "asset_table.hpp"
#include "pack/asset_pack.hpp"
#include "test_paths.hpp"

namespace tarvo::shell::testing {

// Binary mode keeps line ends unchanged. A file that cannot be opened reads as empty text.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The span points into the text, which must outlive it.
inline std::span<const std::byte> as_bytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

inline const std::filesystem::path fixture_dist = std::filesystem::path(TARVO_TEST_DATA) / "dist";

// A table packed from a folder, with the blob it points into.
struct PackedTable {
    // On the heap, so moving a PackedTable leaves the bytes the records point to in place.
    std::shared_ptr<const std::string> blob;
    AssetTable table;
};

inline PackedTable pack_table(const AssetPack& pack) {
    PackedTable packed{.blob = std::make_shared<const std::string>(serialize_pack(pack)), .table = {}};
    auto table = parse_asset_blob(as_bytes(*packed.blob));
    // A failed parse leaves the table empty and reports nothing; callers must check for it.
    if (table) packed.table = std::move(*table);
    return packed;
}

}  // namespace tarvo::shell::testing
