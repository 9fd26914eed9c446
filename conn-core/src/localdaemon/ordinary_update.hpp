#pragma once
// Steps of the in-place update of the installed daemon that act on processes: the shutdown
// request sent to the outgoing daemon's coordinator and how its answer is read, the wait for
// the outgoing process to end, and the proof that the daemon port is free before a start.
//
// Coroutines on the caller's single-threaded runtime; their waits are timer pauses.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "localdaemon/coordinator.hpp"
#include "localdaemon/execution.hpp"
#include "localdaemon/native_windows.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::string_view kDefiniteShutdownRefusal = "definite pre-shutdown endpoint refusal";
inline constexpr std::string_view kShutdownUncertain = "shutdown delivery refused or uncertain";
inline constexpr std::string_view kOutgoingExitUncertain = "exact outgoing exit uncertain";
inline constexpr std::string_view kPortNotFreeForStart = "foreign or uncertain fixed listener; no second start";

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

}  // namespace tarvo::conn::localdaemon
