#pragma once
// Writers of the machine views that the machine commands answer with, the native pairing
// error replies, and the choice of a new machine's name. Pure; any thread.
// Writers never fail: text that is not valid UTF-8 is written with U+FFFD in its place.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell {

// One paired machine as the page sees it.
struct MachineView {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string caFingerprint;
};

// One discovery row.
struct DiscoveredMachine {
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> daemonVersion;  // left out when the row has none
    bool paired = false;
};

// Payload of the event "machine-state".
struct MachineStateEvent {
    std::string id;
    std::string state;
    std::optional<std::string> detail;  // left out when there is none, never null
};

// {"id","name","host","port","caFingerprint"}: the answer of pair_machine and enrol_machine.
std::string encode_machine(const MachineView& machine);
// The answer of list_machines: the views in the order given.
std::string encode_machine_list(std::span<const MachineView> machines);
std::string encode_discovered_machine(const DiscoveredMachine& row);
// The answer of discover_machines: the rows in the order given. Consumes the list.
std::string encode_discovered_machines(std::vector<DiscoveredMachine> rows);
std::string encode_machine_state_event(const MachineStateEvent& event);

// What pair_error_reply and enrol_error_text need of a pairing error: its variant (only the
// ones they tell apart), the text of its error code, and its display text.
enum class PairingErrorVariant { NotPreauthorized, Unreachable, NoAnswer, CaMismatch, Other };

struct PairingErrorFacts {
    PairingErrorVariant variant = PairingErrorVariant::Other;
    std::string kind;
    std::string display;
};

struct PairErrorReply {
    std::string kind;
    std::string message;
};

// {kind, message} with which pair_machine rejects; the message of "ca_mismatch" is always
// "CA fingerprint mismatch".
PairErrorReply pair_error_reply(PairingErrorFacts error);
// The rejection value of pair_machine: {"kind","message"}.
std::string encode_pair_error(const PairErrorReply& reply);
// The rejection text of enrol_machine: a bare code for four variants, else the display text.
std::string enrol_error_text(PairingErrorFacts error);

// The name of a new machine: the requested name trimmed, when that is non-empty, at most 64
// characters and free of control and invisible format characters; otherwise `host` unchanged.
std::string choose_machine_name(std::optional<std::string_view> requested, std::string_view host);

}  // namespace tarvo::shell
