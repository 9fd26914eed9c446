#pragma once
// Discovery of daemons on the person's tailnet: the peer list of `tailscale status --json`
// (run without a console, within its time limit), one TLS probe of every online peer's
// remote listener, and the rows the page lists, sorted and marked when a stored machine
// already points at them. Nothing is paired, connected or stored here.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::conn {

class MachinesState;

inline constexpr std::uint16_t daemon_remote_port = 9701;

// One peer of the status document; absent keys read as empty or false.
struct PeerNode {
    std::string host_name;
    std::string dns_name;
    std::string os;
    bool online = false;
    std::vector<std::string> tailscale_ips;
};

struct StatusDocument {
    std::vector<PeerNode> peers;  // in no defined order
};

// Exactly one JSON value: repeated keys, wrong types (a null included) and trailing text
// fail with the reader's message and position.
std::expected<StatusDocument, std::string> parse_status_document(std::string_view text);

struct TailnetCandidate {
    std::string name;
    std::string host;
    bool online = false;
};

// The host is the DNS name without trailing dots, else the first IPv4 address; none
// when neither is there.
std::optional<TailnetCandidate> candidate_from_peer(const PeerNode& peer);

// Lower-cased names first, then the unchanged names, byte by byte.
bool name_order_less(std::string_view a, std::string_view b);

struct DiscoveryError {
    enum class Kind { TailscaleUnavailable, Parse } kind;
    std::string text;
};
// "tailscale unavailable: ..." or "parse: ...".
std::string format_discovery_error(const DiscoveryError& error);

struct TailscaleRun {
    std::string program = "tailscale";
    // The folders searched for the program, as PATH writes them; none reads PATH.
    std::optional<std::string> search_path;
    std::chrono::steady_clock::duration limit = std::chrono::seconds(5);
};

// Runs `<program> status --json` and answers its online and offline peers as candidates
// in name order. A program that outlives the limit is killed with its process group.
boost::asio::awaitable<std::expected<std::vector<TailnetCandidate>, DiscoveryError>> read_tailnet(
    TailscaleRun run);

// What a daemon said to the probe.
struct ProbeAnswer {
    std::optional<std::string> version;
};

// A reply head (the bytes before CR LF CR LF): a daemon answers 403; its version comes
// from a Server header "tarvod/<version>".
std::optional<ProbeAnswer> classify_probe_reply(std::string_view head);

// One TLS request "GET /ws/control" to host:port within `limit`; none when nothing
// answering like a daemon is there.
boost::asio::awaitable<std::optional<ProbeAnswer>> probe_daemon(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit);

struct DiscoveredMachine {
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> daemon_version;
    bool paired = false;
};

struct DiscoveryOptions {
    TailscaleRun tailscale;
    std::uint16_t port = daemon_remote_port;
    std::chrono::steady_clock::duration probe_limit = std::chrono::seconds(2);
    std::size_t max_probes_in_flight = 16;
    // When set, told one line per step of the search: the peer list read, and each probe's
    // outcome with the steps it got through and when (for a trace of a search that found
    // nothing). Called on the search's threads.
    std::function<void(const std::string&)> trace;
};

// The rows of every online peer that answered, in name order, marked paired when the
// store holds a machine with the same host (letter case aside) and port. Fails only
// when the status document cannot be read ("parse: ..."); a tailscale that cannot be
// used answers no rows.
boost::asio::awaitable<std::expected<std::vector<DiscoveredMachine>, std::string>>
discover_machines(MachinesState& state, DiscoveryOptions options);

// The same with the fixed values. (Coroutines here take no default arguments: GCC 12
// destroys such a parameter twice.)
inline boost::asio::awaitable<std::expected<std::vector<DiscoveredMachine>, std::string>>
discover_machines(MachinesState& state) {
    return discover_machines(state, DiscoveryOptions{});
}

}  // namespace tarvo::conn
