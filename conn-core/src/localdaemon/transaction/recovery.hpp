#pragma once
// Finishing or undoing work an earlier run left in the daemon folder. Runs under the exclusive
// install lock its caller holds. Until the journal recovery is built it only proves that
// nothing is unfinished and refuses otherwise: it never goes on over a journal.
#include <expected>
#include <filesystem>
#include <span>

#include "localdaemon/native_windows.hpp"
#include "os/held_file.hpp"

namespace tarvo::conn::localdaemon {

// Ok when no unfinished-work file is in the held daemon folder (the last of `chain`), else
// "daemon startup or installation is incomplete or uncertain".
std::expected<void, os::IoError> recover_interrupted_transactions(
    const std::filesystem::path& daemon_folder, std::span<const os::HeldFile> chain,
    const FixedDaemonPaths& paths);

}  // namespace tarvo::conn::localdaemon
