/*
 * Decides whether the located daemon is still the same ordinary process of this user and login
 * session. The recheck collects facts from the system and the decision judges them without any
 * system call, so the order of refusals lives in one place. No text means the identity holds.
 */
#include "localdaemon/outgoing_identity.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kChanged = "exact outgoing token/session/listener changed";

std::string could_not(std::string_view action, const os::SystemError& error) {
    return "Could not " + std::string(action) + " (" + error.message + ")";
}

std::expected<std::uint32_t, std::string> real_user(
    const std::expected<os::TokenFacts, os::SystemError>& token) {
    if (!token)
        return std::unexpected(could_not("inspect the Windows process token", token.error()));
    // The first uid of the token stands for the process's owner in the comparison.
    return token->uids[0];
}

std::expected<std::uint32_t, std::string> session(
    const std::expected<std::uint32_t, os::SystemError>& read) {
    if (!read) return std::unexpected(could_not("read exact Windows token value", read.error()));
    return *read;
}

}  // namespace

// The first failing fact wins, and each read error is returned before its value is used. Users
// 1000 and 1001, for example, give kChanged without the sessions being looked at.
std::optional<std::string> decide_outgoing_identity(const OutgoingFacts& facts) {
    if (facts.ordinary_refusal) return facts.ordinary_refusal;
    if (!facts.their_user) return facts.their_user.error();
    if (!facts.our_user) return facts.our_user.error();
    if (*facts.their_user != *facts.our_user) return std::string(kChanged);
    if (!facts.their_session) return facts.their_session.error();
    if (!facts.our_session) return facts.our_session.error();
    if (*facts.their_session != *facts.our_session) return std::string(kChanged);
    if (!facts.still_exact) return facts.still_exact.error();
    if (!*facts.still_exact) return std::string(kChanged);
    return std::nullopt;
}

std::optional<std::string> recheck_outgoing_daemon_identity(const IdentifiedDaemon& daemon,
                                                            std::uint16_t port) {
    OutgoingFacts facts;
    // Without a valid process handle there is nothing to inspect, so it is refused like a token
    // that is not ordinary.
    if (!daemon.process.valid()) {
        facts.ordinary_refusal = std::string(kOrdinaryTokenRefusal);
        return decide_outgoing_identity(facts);
    }
    facts.ordinary_refusal = ordinary_token_refusal_text(daemon.process);
    if (facts.ordinary_refusal) return decide_outgoing_identity(facts);
    facts.their_user = real_user(os::process_token(daemon.process));
    facts.our_user = real_user(os::current_token());
    // The login session, not the POSIX session, which a daemon started with setsid leaves.
    facts.their_session = session(os::process_session(daemon.process));
    facts.our_session = session(os::current_session());
    // The exact status is queried only when user and session match. Otherwise still_exact keeps
    // its initial value, which is never read because the decision returns at the earlier mismatch
    // or error.
    if (facts.their_user && facts.our_user && *facts.their_user == *facts.our_user &&
        facts.their_session && facts.our_session && *facts.their_session == *facts.our_session) {
        facts.still_exact = exact_process_status(daemon, port);
    }
    return decide_outgoing_identity(facts);
}

}  // namespace tarvo::conn::localdaemon
