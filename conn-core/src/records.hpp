#pragma once
// Readers of the release and update records that arrive as text: the release feed
// (`Manifest` with its `DaemonBlock` and `Asset` records), the update coordinator's
// `Capability` and the compiled-in `RootRelease`. Each answers the record or one
// failure text ending in " at line L column C". Any thread.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::conn {

struct RootRelease {
    std::string version;
};

struct Asset {
    std::string url;
    std::string signature;
    std::optional<std::string> provenance;
    std::optional<std::string> provenance_signature;
};

struct DaemonBlock {
    std::string version;
    std::map<std::string, Asset> platforms;  // by platform key, e.g. "linux-x86_64"
};

struct Manifest {
    std::string version;
    std::optional<DaemonBlock> daemon;  // none: the feed offers no daemon release
    std::optional<DaemonBlock> bridge;  // none: the feed offers no bridge release
};

struct Capability {
    std::uint32_t coordinator = 0;
    std::uint32_t pid = 0;
    std::string version;
};

// Unknown keys are refused.
std::expected<RootRelease, std::string> read_root_release(std::string_view text);
// Unknown keys are skipped, in the manifest and in every nested record.
std::expected<Manifest, std::string> read_manifest(std::string_view text);
// Unknown keys are refused.
std::expected<Capability, std::string> read_capability(std::string_view text);

}  // namespace tarvo::conn
