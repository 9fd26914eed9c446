#pragma once
// The last proof before an update acts on the running daemon: the process identified earlier is
// still of this user, in this login session, ordinary, alive, and the one owner of the
// daemon's loopback listener. Short synchronous system calls; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "localdaemon/native_windows.hpp"

namespace tarvo::conn::localdaemon {

// What the re-check reads of the outgoing process and of this one.
struct OutgoingFacts {
    std::optional<std::string>
        ordinary_refusal;  // ordinary_token_refusal_text of the outgoing process
    std::expected<std::uint32_t, std::string> their_user, our_user;        // real uids
    std::expected<std::uint32_t, std::string> their_session, our_session;  // login sessions
    std::expected<bool, std::string> still_exact = false;                  // exact_process_status
};

// The refusal the facts give, in order: a token that is not ordinary (before any other fact),
// a token or session that cannot be read, another user, another session, a process that no
// longer runs or no longer owns the listener ("exact outgoing token/session/listener changed").
// None when the identity holds.
std::optional<std::string> decide_outgoing_identity(const OutgoingFacts& facts);

// Reads the facts of `daemon` and of this process, stopping at the first refusal, and decides.
// An owner that could not be read runs with raised privileges and is refused as such.
std::optional<std::string> recheck_outgoing_daemon_identity(const IdentifiedDaemon& daemon,
                                                            std::uint16_t port);

}  // namespace tarvo::conn::localdaemon
