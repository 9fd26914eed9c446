#pragma once
// The in-place update of the installed daemon, run by the update helper: it identifies the
// running ("outgoing") daemon, takes the next release from the feed and verifies it, stages it
// in an install transaction, asks the outgoing daemon to stop through its coordinator, then
// publishes, starts and proves the new generation. A failure whose effect is known undoes the
// transaction and starts the previous generation again; one whose effect is uncertain stops at
// once and leaves the install journal and the start marker for recovery.
//
// Coroutines on the caller's single-threaded runtime; their waits are timer pauses.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/coordinator.hpp"
#include "localdaemon/execution.hpp"
#include "localdaemon/native_install.hpp"
#include "localdaemon/native_windows.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/transaction.hpp"
#include "localdaemon/update_helper.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kDefiniteShutdownRefusal = "definite pre-shutdown endpoint refusal";
inline constexpr std::string_view kShutdownUncertain = "shutdown delivery refused or uncertain";
inline constexpr std::string_view kOutgoingExitUncertain = "exact outgoing exit uncertain";
inline constexpr std::string_view kPortNotFreeForStart = "foreign or uncertain fixed listener; no second start";
inline constexpr std::string_view kCapabilityMismatch = "capability does not match exact outgoing process";
inline constexpr std::string_view kNotNewer =
    "release must be newer than outgoing and meet independent caller floor";
inline constexpr std::string_view kIncomingReadinessChanged = "exact incoming readiness changed";
inline constexpr std::string_view kChildDidNotExit = "the exact child did not exit within the bounded wait";

// How the shutdown exchange ended: accepted (200 with an empty JSON object or array), refused
// (400, 403, 404, 405 or 415 with a body that could be read: the outgoing daemon did not stop)
// or uncertain (anything else), with the text of a refusal or an uncertainty.
struct ShutdownDelivery {
    enum class Kind { accepted, refused, uncertain };
    Kind kind = Kind::uncertain;
    std::string text;
    bool operator==(const ShutdownDelivery&) const = default;
};

// Sends the request once, reading at most 4,096 bytes of the answer, and classifies it.
boost::asio::awaitable<ShutdownDelivery> send_shutdown_request(ShutdownRequest request);

// The waits of the update's process steps; tests pass shorter ones.
struct OutgoingExitWaits {
    std::chrono::milliseconds deadline{30'000};
    std::chrono::milliseconds poll{25};
};

// Ok once the outgoing process (same pid and start time) has exited; a poll that fails gives
// its text, a process still running at the deadline "exact outgoing exit uncertain".
boost::asio::awaitable<std::expected<void, std::string>> wait_for_outgoing_exit(
    const IdentifiedDaemon& outgoing, OutgoingExitWaits waits = {});

// Ok only when the execution status proves that nothing listens on the daemon port.
boost::asio::awaitable<std::expected<void, std::string>> require_port_free_for_start(
    FixedDaemonPaths paths, std::uint16_t port);

// Ends a started child whose start failed: the ordinary start context checked again, the child
// still the recorded process, then terminated and awaited for `wait`. None once it is proven
// gone, else the problem.
boost::asio::awaitable<std::optional<std::string>> terminate_exact_child(const ExactChild& child,
                                                                         std::chrono::milliseconds wait,
                                                                         TerminateChild terminate = {});

// What one update run is given: where releases come from, the waits (tests pass shorter ones)
// and how processes are created, ended and placed in jobs.
struct OrdinaryUpdateSetup {
    ReleaseSource source;
    ReadinessWaits readiness{};
    OutgoingExitWaits outgoing_exit{};
    std::chrono::milliseconds termination_wait{5'000};
    CreateDaemonProcess create;  // none: os::start_detached
    TerminateChild terminate;    // none: os::terminate_process
    JobMembershipCheck job = os::process_job_membership;
};

// After a known failure: the transaction restored and released, the port proved free, the
// start marker deleted, and the previous generation started with run_ordinary_start. Always an
// error: "{reason}; old generation restored and started" when the start succeeded.
boost::asio::awaitable<os::IoError> restore_and_restart_previous(DaemonTransaction transaction,
                                                                 os::HeldFile marker, std::string reason,
                                                                 FixedDaemonPaths paths,
                                                                 const OrdinaryUpdateSetup& setup);

// One in-place update to the feed's daemon release, which must be newer than the running
// daemon and not older than `floor` (this build's own release version). Done once the new
// generation serves and the transaction is completed; no_coordinator when the running daemon
// has none.
boost::asio::awaitable<std::expected<HelperOutcome, os::IoError>> run_ordinary_update(std::string floor,
                                                                                      OrdinaryUpdateSetup setup);

}  // namespace tarvo::conn::localdaemon
