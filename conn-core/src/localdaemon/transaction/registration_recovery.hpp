#pragma once
// Recovery of an interrupted logon-launcher registration together with the daemon generation.
// The registration journal in the daemon folder binds the launcher that was live, the incoming
// one and both generations; after a crash the files decide whether the registration went
// forward or must go back, the daemon folder is made to agree, and then the launcher swap is
// finished or undone. Whenever the files prove neither, it stops with a text and preserves
// everything. Runs under the exclusive install lock.
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "localdaemon/provenance_io.hpp"
#include "localdaemon/transaction/recovery.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

// ".tarvo-register-" and two non-empty runs of decimal digits joined by "-".
bool is_registration_stage_name(std::string_view name);

struct VerifiedRegistration {
    RegistrationRecord record;
    os::HeldChain startup_chain;
    os::HeldChain daemon_chain;
    std::optional<os::HeldFile> live;           // the live launcher
    std::optional<os::HeldFile> incoming_copy;  // "{stage}.new"
    std::optional<os::HeldFile> outgoing_copy;  // "{stage}.old"
    FixedDaemonPaths paths;
    bool live_is_incoming = false;
    bool outgoing_copy_present = false;
};

std::expected<VerifiedRegistration, os::IoError> verify_registration_record(
    const FixedDaemonPaths& paths, std::span<const os::HeldFile> daemon_chain,
    const os::HeldFile& journal);

// The held stale incoming copies of other stages than `keep` (every stage without one); any
// other registration name than this stage's copies stops it.
std::expected<std::vector<os::HeldFile>, os::IoError> registration_inventory(
    const os::HeldFile& startup_folder, std::optional<std::string_view> keep);

std::expected<void, os::IoError> recover_registration(const FixedDaemonPaths& paths,
                                                      std::span<const os::HeldFile> daemon_chain,
                                                      InstallRecoveryState& state,
                                                      const os::HeldFile* marker);

}  // namespace tarvo::conn::localdaemon
