#pragma once
// The control requests the page may send through the administrator channel: the hello that
// opens a control session, a ping, the state tree and the machine's information. Read
// strictly from the page's JSON, written as compact JSON within fixed limits. Pure; any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/admin/error.hpp"

namespace tarvo::conn::localdaemon::admin {

enum class ControlRequestType : std::uint8_t { hello, ping, state_get, machine_info };

struct ControlRequest {
    ControlRequestType type = ControlRequestType::ping;
    std::uint64_t id = 0;
    // hello only
    std::vector<std::uint32_t> protocols;
    std::string client;
    std::vector<std::string> features;
    bool operator==(const ControlRequest&) const = default;
};

// Limits of a hello, checked when it is written.
inline constexpr std::size_t kMaxHelloProtocols = 8;
inline constexpr std::size_t kMaxHelloClientBytes = 256;
inline constexpr std::size_t kMaxHelloFeatures = 16;
inline constexpr std::size_t kMaxHelloFeatureBytes = 64;

// Reads one request from JSON text: a `type` of the four and exactly that kind's keys, each
// once. The failure is the reader's own message.
std::expected<ControlRequest, std::string> read_control_request(std::string_view text);

// The compact JSON of the request, `type` first and then its keys in order; `invalid_frame`
// when a hello breaks a limit.
std::expected<std::string, AdminError> serialize_control_request(const ControlRequest& request);

}  // namespace tarvo::conn::localdaemon::admin
