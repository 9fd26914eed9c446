#pragma once
// The commands over the paired machines already in the store: connect (a guarded loopback
// endpoint spliced to the machine's daemon), disconnect, remove, and the one-off peek.
// Coroutines on the asynchronous runtime; failures are `PairingError` values.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "machines_state.hpp"
#include "pairing_error.hpp"
#include "peek.hpp"
#include "splice.hpp"

namespace tarvo::conn {

// What a machine's spliced connections learn of it from their TLS handshakes, told as its
// "machine-state": a refused handshake puts it in "error" with the refusal's words, as does a
// connection that could not reach the machine with why, and the next connection the daemon
// answers puts it back in "connected". Only changes are told, and nothing once the splice has
// left the map (its connections may still end after that). Any thread.
class HandshakeStates {
public:
    HandshakeStates(std::shared_ptr<const MachineEvents> events, std::string id)
        : events_(std::move(events)), id_(std::move(id)) {}
    void report(std::optional<std::string> refusal);
    void unreachable(std::string why);
    void end();

private:
    void show(std::optional<std::string> error);

    std::mutex mutex_;
    std::shared_ptr<const MachineEvents> events_;
    std::string id_;
    // The error the machine was last put in; none while it is not in one.
    std::optional<std::string> shown_;
    bool ended_ = false;
};

// A running splice of one machine, kept in the machines state's splice map.
struct SpliceEntry {
    std::string token;
    SpliceHandle splice;
    std::shared_ptr<HandshakeStates> handshakes;

    ~SpliceEntry() {
        if (handshakes) handshakes->end();
    }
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
