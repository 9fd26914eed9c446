#include "localdaemon/transaction/recovery.hpp"

#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace tarvo::conn::localdaemon {

std::expected<void, os::IoError> recover_interrupted_transactions(
    const std::filesystem::path&, std::span<const os::HeldFile> chain, const FixedDaemonPaths&) {
    // Without the journal recovery, any unfinished work is refused: going on over a journal
    // would replace files that an interrupted run still needs.
    if (chain.empty() || has_unfinished_work_at(chain.back()))
        return std::unexpected(install_refusal(std::string(kIncompleteOrUncertain)));
    return {};
}

}  // namespace tarvo::conn::localdaemon
