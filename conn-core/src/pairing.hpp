#pragma once
// Pairing and enrolment with a daemon's remote listener: the target check, the request
// body, the one HTTPS exchange over TLS 1.3 that trusts nothing yet and keeps the chain
// the daemon presented, the checks of the reply, and the two commands that store the new
// machine. The exchange and the commands are coroutines on the shared runtime; the rest
// is synchronous and pure.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "enrolkey.hpp"
#include "pairing_error.hpp"
#include "store.hpp"
#include "verify.hpp"

struct ssl_st;

namespace tarvo::conn {

class MachinesState;

inline constexpr std::string_view pair_request_path = "/pair/request";
// Largest pairing response read; exactly this many bytes are accepted.
inline constexpr std::size_t max_pair_response_bytes = 262'144;

struct PairLimits {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(10);  // and handshake
    std::chrono::steady_clock::duration exchange = std::chrono::seconds(30);
};

// Empty host, over 253 bytes, white space or control characters, or port 0.
std::expected<void, PairingError> check_pair_target(std::string_view host, std::uint16_t port);

// The compact JSON body {code?, device_name?, csr, enroll: {key}}.
std::expected<std::string, PairingError> encode_pair_request(
    std::string_view csr, std::string_view key_fingerprint, std::optional<std::string_view> code,
    std::optional<std::string_view> device_name);

// Sets the TLS server name of a connection to `host` (daemon_server_name); an IP literal
// is never sent as a server name, and the name is not checked either way.
void set_daemon_server_name(ssl_st* ssl, std::string_view host);

// The host as an HTTP Host header carries it: an IPv6 literal in brackets.
std::string http_host_text(std::string_view host);

// An HTTP status code: decimal digits with one optional leading "+", at most 65535.
std::optional<std::uint16_t> read_status_code(std::string_view piece);

// The second white-space separated piece of a status line, when there is one.
std::optional<std::string_view> status_line_code(std::string_view line);

// The request head and body as written.
std::string pair_request_bytes(std::string_view host, std::uint16_t port, std::string_view body);

struct PairExchangeReply {
    std::uint16_t status = 0;
    std::string body;
    CertificateChain chain;  // what the daemon presented, leaf first
};

// One POST of `body` to host:port. With an expected CA fingerprint, the presented chain is
// checked before anything is written. `request_sent` turns true once the request is out.
boost::asio::awaitable<std::expected<PairExchangeReply, PairingError>> pair_exchange(
    std::string host, std::uint16_t port, std::string body,
    std::optional<std::string> expected_ca_fingerprint,
    std::shared_ptr<std::atomic<bool>> request_sent, PairLimits limits);

// Status and body of a raw response read to the end of the stream.
std::expected<std::pair<std::uint16_t, std::string>, PairingError> parse_pair_raw_response(
    std::string_view bytes);

struct PairResponse {
    std::string device_cert;
    std::string ca_cert;
};
std::expected<PairResponse, PairingError> parse_pair_response(std::string_view body);

// "sha256:" + hex SHA-256 of the certificate's DER SubjectPublicKeyInfo; none when the
// DER cannot be walked to it.
std::optional<std::string> certificate_key_fingerprint(const Certificate& der);

// The returned CA is the one the fingerprint names.
std::expected<void, PairingError> check_returned_ca(std::string_view ca_pem,
                                                    std::string_view expected);

// The returned CA, the serving chain and the issued certificate agree; answers what the
// store keeps.
std::expected<PairingOutcome, PairingError> check_pairing_reply(
    std::string_view host, std::uint16_t port, const EnrolmentKey& key,
    const PairResponse& reply, const CertificateChain& presented,
    const std::optional<std::string>& expected);

// A pairing link's fingerprint, trimmed and lower-cased.
std::expected<std::string, PairingError> parse_link_ca_fingerprint(std::string_view text);
// Exactly "sha256:" + 64 lower-case hex digits, untouched.
bool is_pinned_ca_fingerprint(std::string_view text);

// The command failures: a PairingError, or the text of an enrolment key or store failure.
using PairCommandFailure = std::variant<PairingError, std::string>;

struct PairMachineArgs {
    std::string host;
    std::uint16_t port = 0;
    std::string code;
    std::string device_name;
    std::string machine_name;  // already chosen (the requested name or the host)
    std::optional<std::string> expected_ca_fingerprint;
};

struct EnrolMachineArgs {
    std::string host;
    std::uint16_t port = 0;
    std::string ca_fingerprint;
    std::string machine_name;  // already chosen
};

// Stores the record of a successful pairing and sends "machine-state" "disconnected".
boost::asio::awaitable<std::expected<MachineView, std::string>> store_paired_machine(
    MachinesState& state, std::string name, const PairingOutcome& outcome);

// With the fixed limits of 10 and 30 seconds unless told otherwise. (Coroutines here take
// no default arguments: GCC 12 destroys such a parameter twice.)
boost::asio::awaitable<std::expected<MachineView, PairCommandFailure>> pair_machine(
    MachinesState& state, PairMachineArgs args, PairLimits limits);
inline boost::asio::awaitable<std::expected<MachineView, PairCommandFailure>> pair_machine(
    MachinesState& state, PairMachineArgs args) {
    return pair_machine(state, std::move(args), PairLimits{});
}

// Failures of the exchange are re-classified as Unreachable or NoAnswer by whether the
// request went out.
boost::asio::awaitable<std::expected<MachineView, PairCommandFailure>> enrol_machine(
    MachinesState& state, EnrolMachineArgs args, PairLimits limits);
inline boost::asio::awaitable<std::expected<MachineView, PairCommandFailure>> enrol_machine(
    MachinesState& state, EnrolMachineArgs args) {
    return enrol_machine(state, std::move(args), PairLimits{});
}

}  // namespace tarvo::conn
