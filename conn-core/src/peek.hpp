#pragma once
// Peek: one throw-away connection to a machine's daemon. The TLS connection is made first; then
// a loopback gate opens and the first connection it admits is joined to that TLS connection,
// after which the port closes. Runs on the asynchronous runtime.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "loopback_gate.hpp"
#include "splice.hpp"

namespace tarvo::conn {

enum class PeekFailureKind { Unreachable, Refused, CertificateMismatch, Timeout };

struct PeekFailure {
    PeekFailureKind kind;
    std::string detail;
    // "unreachable: ", "refused: ", "certificate-mismatch: " or "timeout: " and the detail.
    std::string text() const;
};

struct PeekTarget {
    std::string host;
    std::uint16_t port = 0;
    // The machine's TLS client configuration. A configuration that cannot be built is the
    // caller's `CertificateMismatch`, with the pairing error's text as detail.
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::string server_name;  // the daemon's server name for `host`
};

struct PeekLimits {
    std::chrono::seconds connect_and_handshake{3};  // one deadline for both
    std::chrono::steady_clock::duration wait_for_connection = std::chrono::seconds(10);
};

struct PeekEndpoint {
    std::uint16_t port;
    std::string token;
};

// Connects and completes the handshake, then opens the gate and starts the peek task.
boost::asio::awaitable<std::expected<PeekEndpoint, PeekFailure>> open_peek(PeekTarget target,
                                                                           PeekLimits limits = {});

// Serves the peek's one connection: waits for it at most `wait_limit`, closes the port, sends
// the head and copies both ways. Everything is closed when it ends.
boost::asio::awaitable<void> peek_connection(LoopbackGate gate,
                                             std::shared_ptr<boost::asio::ssl::context> tls_config,
                                             std::unique_ptr<TlsStream> tls,
                                             std::chrono::steady_clock::duration wait_limit);

}  // namespace tarvo::conn
