#pragma once
// The commands over the paired machines already in the store: connect (a guarded loopback
// endpoint spliced to the machine's daemon), disconnect, remove, and the one-off peek.
// Coroutines on the asynchronous runtime; failures are `PairingError` values.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "machines_state.hpp"
#include "pairing_error.hpp"
#include "peek.hpp"
#include "splice.hpp"

namespace tarvo::conn {

// A running splice of one machine, kept in the machines state's splice map.
struct SpliceEntry {
    std::string token;
    SpliceHandle splice;
};

struct ProxyEndpointValue {
    std::uint16_t proxy_port = 0;
    std::string proxy_token;
};

// Answers the endpoint of the machine's live splice, or builds a new one. Emits
// "connecting" then "connected" (or "error" with the failure) when it builds.
boost::asio::awaitable<std::expected<ProxyEndpointValue, PairingError>> connect_machine(MachinesState& state,
                                                                                      std::string id);

// Stops the machine's splice, if there is one ("disconnected" only then).
boost::asio::awaitable<void> disconnect_machine(MachinesState& state, std::string id);

// Stops the machine's splice and deletes its record ("disconnected", also for an unknown id).
boost::asio::awaitable<std::expected<void, PairingError>> remove_machine(MachinesState& state, std::string id);

// A one-off connection to the machine's daemon; the failure is "no such machine: " + id or
// the peek failure's text.
boost::asio::awaitable<std::expected<ProxyEndpointValue, std::string>> peek_machine(MachinesState& state,
                                                                                  std::string id);

}  // namespace tarvo::conn
