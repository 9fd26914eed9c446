/*
 * Gives each step of a local daemon update a form the page can read. An operation starts with an
 * id from `new_operation_id`; `next_update_snapshot` then derives each later snapshot from the one
 * before, and `serialize_update_snapshot` writes it as JSON. Snapshots are plain values; the only
 * shared state is the atomic counter behind the fallback ids.
 */
#include "localdaemon/local_update.hpp"

#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "random_token.hpp"

namespace tarvo::conn::localdaemon {

std::string_view phase_text(LocalDaemonUpdatePhase phase) {
    switch (phase) {
        case LocalDaemonUpdatePhase::checking: return "checking";
        case LocalDaemonUpdatePhase::shutting_down: return "shutting_down";
        case LocalDaemonUpdatePhase::starting: return "starting";
        case LocalDaemonUpdatePhase::verifying: return "verifying";
        case LocalDaemonUpdatePhase::complete: return "complete";
        case LocalDaemonUpdatePhase::refused: return "refused";
        case LocalDaemonUpdatePhase::recovery_required: return "recovery_required";
    }
    // Reached only by a value outside the enum.
    return "checking";
}

// Relies on the order of the enum: a new phase that does not end an operation must be declared
// before `complete`.
bool is_final(LocalDaemonUpdatePhase phase) { return phase >= LocalDaemonUpdatePhase::complete; }

std::string serialize_update_snapshot(const LocalDaemonUpdate& snapshot) {
    nlohmann::ordered_json out;
    out["operationId"] = snapshot.operation_id;
    out["revision"] = snapshot.revision;
    out["phase"] = phase_text(snapshot.phase);
    auto optional = [&out](const char* key, const std::optional<std::string>& value) {
        if (value) out[key] = *value;
    };
    optional("fromVersion", snapshot.from_version);
    optional("expectedVersion", snapshot.expected_version);
    optional("version", snapshot.version);
    optional("message", snapshot.message);
    return out.dump();
}

LocalDaemonUpdate next_update_snapshot(const LocalDaemonUpdate& snapshot, LocalDaemonUpdatePhase phase,
                                       std::optional<std::string> message) {
    LocalDaemonUpdate next = snapshot;
    next.phase = phase;
    // The message is replaced, not kept: passing none clears the earlier one, while the id and the
    // versions carry over.
    next.message = std::move(message);
    ++next.revision;
    return next;
}

std::string new_operation_id(const RandomHex& random) {
    static std::atomic<std::uint64_t> fallbacks{0};
    auto token = random ? random(8) : random_hex_token(8);
    if (token) return *token;
    // For process 4120 the fallback ids run "4120-1", "4120-2" and so on.
    return std::to_string(::getpid()) + "-" + std::to_string(++fallbacks);
}

}  // namespace tarvo::conn::localdaemon
