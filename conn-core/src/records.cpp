/*
 * Turns JSON text into typed records in two steps: `sj::read` checks the text against a constant
 * schema, then the fields are copied into the struct. The manifest's schemas are linked by
 * pointers, from the manifest through its blocks and platform map down to the asset, so a nested
 * schema is declared before the one that refers to it. A failed read returns its error text before
 * a field is touched, and the copying code relies on the schema for presence and types.
 */
#include "records.hpp"

#include "strict_json.hpp"

namespace tarvo::conn {
namespace {

namespace sj = strict_json;
using json = nlohmann::json;
using Type = sj::Schema::Type;

const sj::Schema root_release_schema{
    Type::record, "struct RootRelease", {{"version", &sj::string_schema}}, true, nullptr};

// The flags on the two provenance entries go with `optional_text` below. A field made optional
// here must be read that way too, because `at` throws on a missing key.
const sj::Schema asset_schema{Type::record,
                              "struct Asset",
                              {{"url", &sj::string_schema},
                               {"signature", &sj::string_schema},
                               {"provenance", &sj::string_schema, false, true},
                               {"provenance_signature", &sj::string_schema, false, true}},
                              false,
                              nullptr};
const sj::Schema platforms_schema{Type::map, "a map", {}, false, &asset_schema};
const sj::Schema daemon_block_schema{
    Type::record,
    "struct DaemonBlock",
    {{"version", &sj::string_schema}, {"platforms", &platforms_schema}},
    false,
    nullptr};
const sj::Schema manifest_schema{Type::record,
                                 "struct Manifest",
                                 {{"version", &sj::string_schema},
                                  {"daemon", &daemon_block_schema, false, true},
                                  {"bridge", &daemon_block_schema, false, true}},
                                 false,
                                 nullptr};

const sj::Schema capability_schema{
    .type = Type::record,
    .expecting = "struct Capability",
    .fields = {{"coordinator", &sj::u32_schema}, {"pid", &sj::u32_schema}, {"version", &sj::string_schema}},
    .refuse_unknown = true,
    .array_form = true};

// An absent key gives nullopt, while an empty string stays a present value. A value that is not a
// string would make `get` throw.
std::optional<std::string> optional_text(const json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    return it->get<std::string>();
}

// A block whose `platforms` is empty still comes back as a block with an empty map; only an absent
// key gives nullopt.
std::optional<DaemonBlock> optional_block(const json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    DaemonBlock block{it->at("version").get<std::string>(), {}};
    for (const auto& [platform, asset] : it->at("platforms").items()) {
        block.platforms.emplace(platform, Asset{asset.at("url").get<std::string>(),
                                                asset.at("signature").get<std::string>(),
                                                optional_text(asset, "provenance"),
                                                optional_text(asset, "provenance_signature")});
    }
    return block;
}

}  // namespace

std::expected<RootRelease, std::string> read_root_release(std::string_view text) {
    auto record = sj::read(text, root_release_schema);
    if (!record) return std::unexpected(record.error());
    return RootRelease{record->at("version").get<std::string>()};
}

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    auto record = sj::read(text, manifest_schema);
    if (!record) return std::unexpected(record.error());
    return Manifest{record->at("version").get<std::string>(), optional_block(*record, "daemon"),
                    optional_block(*record, "bridge")};
}

std::expected<Capability, std::string> read_capability(std::string_view text) {
    auto record = sj::read(text, capability_schema);
    if (!record) return std::unexpected(record.error());
    // `get` narrows without a range check (4294967296 would become 0), so any bound has to come
    // from `u32_schema`.
    return Capability{record->at("coordinator").get<std::uint32_t>(),
                      record->at("pid").get<std::uint32_t>(),
                      record->at("version").get<std::string>()};
}

}  // namespace tarvo::conn
