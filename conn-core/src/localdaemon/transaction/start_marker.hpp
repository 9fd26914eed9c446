#pragma once
// The start marker: ".tarvo-start.pending" in the daemon folder, written right before an
// ordinary start of the daemon and deleted through its handle once the start is proven. A
// marker that survives means a start whose outcome was never settled; the recovery asks
// start_recovery_status whether that situation is safe to repair.
//
// Every file is held by descriptor inside the held daemon folder and re-checked before use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

// The marker's whole content: 48 bytes ending in a line feed. Nothing reads it back.
inline constexpr std::string_view kStartMarkerText =
    "{\"schema\":1,\"phase\":\"ordinary-start-attempted\"}\n";

inline constexpr std::string_view kUnresolvedStartFormat =
    "an interrupted daemon start is still unresolved ({}); uninstall the daemon in Tarvo and "
    "install it again, or restart the computer";
inline constexpr std::string_view kRunsButDoesNotServe =
    "the installed daemon runs but does not serve";
inline constexpr std::string_view kRunningFromUnfinished =
    "a daemon is running from an unfinished install";

// The unresolved-start text with `reason` inserted.
std::string unresolved_start_text(std::string_view reason);

// None when no marker exists; the held marker when one exists and the situation it records may
// be repaired (no daemon runs from the installed image, or one runs, serves on `port` and no
// install or registration journal is present); otherwise the unresolved text or a failure.
std::expected<std::optional<os::HeldFile>, os::IoError> start_recovery_status(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain,
    std::uint16_t port);

// Writes a new marker (refused when one exists) and answers it held.
std::expected<os::HeldFile, os::IoError> write_start_marker(
    const std::filesystem::path& daemon_folder);

// Checks the marker (held: still itself; none: absent) and the chain, then deletes a leftover
// ".tarvo-start.pending.new".
std::expected<void, os::IoError> remove_marker_scratch(const std::filesystem::path& daemon_folder,
                                                       std::span<const os::HeldFile> chain,
                                                       const os::HeldFile* marker);

}  // namespace tarvo::conn::localdaemon
