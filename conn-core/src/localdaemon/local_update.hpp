#pragma once
// One snapshot of an in-app update of the local daemon, as the page reads it: which operation,
// its revision, its phase and what is known of the versions, with its compact JSON. Pure; any
// thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::conn::localdaemon {

enum class LocalDaemonUpdatePhase : std::uint8_t {
    checking,
    shutting_down,
    starting,
    verifying,
    complete,
    refused,
    recovery_required,
};

std::string_view phase_text(LocalDaemonUpdatePhase phase);
// complete, refused and recovery_required end an operation.
bool is_final(LocalDaemonUpdatePhase phase);

struct LocalDaemonUpdate {
    std::string operation_id;
    std::uint64_t revision = 1;
    LocalDaemonUpdatePhase phase = LocalDaemonUpdatePhase::checking;
    std::optional<std::string> from_version;
    std::optional<std::string> expected_version;
    std::optional<std::string> version;  // only with complete
    std::optional<std::string> message;  // with refused and recovery_required
    bool operator==(const LocalDaemonUpdate&) const = default;
};

// {"operationId","revision","phase","fromVersion","expectedVersion","version","message"} in
// this order, compact, an absent field left out.
std::string serialize_update_snapshot(const LocalDaemonUpdate& snapshot);

// A copy with `phase` and `message`, one revision on.
LocalDaemonUpdate next_update_snapshot(const LocalDaemonUpdate& snapshot, LocalDaemonUpdatePhase phase,
                                       std::optional<std::string> message);

// 16 lower-case hex digits from `random` (the secure source by default); when it fails, the
// process id, "-" and a process-wide counter, so that two operations never share an id.
using RandomHex = std::function<std::expected<std::string, std::string>(std::size_t)>;
std::string new_operation_id(const RandomHex& random = {});

}  // namespace tarvo::conn::localdaemon
