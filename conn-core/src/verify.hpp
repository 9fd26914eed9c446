#pragma once
// Certificate trust of the connection layer: PEM reading, CA fingerprints, the trust set
// of a machine's one CA, the server-certificate verifiers plugged into OpenSSL, the
// direct chain checks the pairing code runs, and the TLS 1.3 client configuration of a
// stored machine. No system trust store is ever consulted. Everything here is
// synchronous; verifiers and configurations are shared read-only on any thread.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pairing_error.hpp"

struct x509_st;
struct x509_store_ctx_st;
namespace boost::asio::ssl {
class context;
}

namespace tarvo::conn {

struct MachineRecord;

// The DER bytes of one X.509 certificate.
using Certificate = std::vector<unsigned char>;
// Leaf first, then the further certificates in the order they were sent.
using CertificateChain = std::vector<Certificate>;

// Every CERTIFICATE block of a PEM text, in order; other blocks and text between blocks
// are skipped. No certificate at all: Certificate "PEM contained no certificate".
std::expected<std::vector<Certificate>, PairingError> read_pem_certificates(std::string_view pem);

// The single certificate of a machine's CA PEM.
std::expected<Certificate, PairingError> parse_machine_ca_pem(std::string_view pem);

// The last error on OpenSSL's queue as "library: reason", or `fallback` when the queue
// is empty; the queue is emptied.
std::string openssl_error_text(std::string_view fallback);

// SHA-256 of some bytes as 64 lower-case hex digits.
std::string sha256_hex(std::span<const unsigned char> bytes);

// "sha256:" + sha256_hex of the DER: 71 characters. Compared as exact text.
std::string cert_fingerprint(const Certificate& cert);

// parse_machine_ca_pem, then cert_fingerprint: the caFingerprint of a machine.
std::expected<std::string, PairingError> machine_ca_fingerprint(std::string_view ca_pem);

// Exactly one trust anchor, made from the machine's CA certificate.
struct MachineTrustSet {
    std::shared_ptr<x509_st> anchor;
};
std::expected<MachineTrustSet, PairingError> machine_ca_trust_set(
    std::span<const Certificate> certs);

// A server-certificate verifier installed into a client configuration. `check` runs in
// place of OpenSSL's chain verification during the handshake; it answers 1 to accept,
// 0 to fail the handshake (with the verification error set on `ctx`). Handshake
// signatures are always checked by OpenSSL itself, and the configurations offer
// TLS 1.3 alone, so a TLS 1.2 server never gets this far.
class ServerCertVerifier {
public:
    virtual ~ServerCertVerifier() = default;
    virtual int check(x509_store_ctx_st* ctx) const = 0;
    virtual std::string describe() const = 0;
};

// Accepts a server only when its certificate chains to the machine's pinned CA; the
// host name is not part of the check, nor is revocation.
class PinnedCaVerifier final : public ServerCertVerifier {
public:
    explicit PinnedCaVerifier(MachineTrustSet roots) : roots_(std::move(roots)) {}
    int check(x509_store_ctx_st* ctx) const override;
    std::string describe() const override;
    const MachineTrustSet& roots() const { return roots_; }

private:
    MachineTrustSet roots_;
};

// Accepts any certificate: the discovery probe only asks whether a daemon answers.
class ProbeVerifier final : public ServerCertVerifier {
public:
    int check(x509_store_ctx_st* ctx) const override;
    std::string describe() const override;
};

// Accepts any certificate and keeps the chain presented by the last handshake.
class CapturingVerifier final : public ServerCertVerifier {
public:
    int check(x509_store_ctx_st* ctx) const override;
    std::string describe() const override;
    std::optional<CertificateChain> captured() const;

private:
    mutable std::mutex mutex_;
    mutable std::optional<CertificateChain> captured_;
};

std::expected<std::shared_ptr<const PinnedCaVerifier>, PairingError> pinned_ca_verifier(
    std::string_view ca_pem);
std::shared_ptr<CapturingVerifier> new_capturing_verifier();
std::optional<CertificateChain> captured_chain(const CapturingVerifier& verifier);

// A TLS client configuration: TLS 1.3 only, ALPN "http/1.1", the given server
// verifier. Shared by every connection that uses it.
using ClientConfig = std::shared_ptr<boost::asio::ssl::context>;

// A configuration without a client certificate (pairing exchange, discovery probe).
std::expected<ClientConfig, PairingError> tls_client_config(
    std::shared_ptr<const ServerCertVerifier> verifier);

// The configuration every connection to a stored machine uses: its CA pinned as the
// only trust anchor, this device's certificate chain and key for client authentication.
std::expected<ClientConfig, PairingError> machine_client_config(std::string_view ca_pem,
                                                                std::string_view cert_pem,
                                                                std::string_view key_pem);
// The same from a stored machine's ca_pem, cert_pem and key_pem.
std::expected<ClientConfig, PairingError> machine_client_config(const MachineRecord& record);

// The TLS server name for a machine's host: the host when it is a DNS name or an IP
// literal, otherwise "tarvo-daemon".
std::string daemon_server_name(std::string_view host);

// Path validation from `leaf` through `further` to the one CA, for server
// authentication at `now`, without a name check.
std::expected<void, PairingError> verify_chain_to_ca(std::span<const Certificate> ca,
                                                     const Certificate& leaf,
                                                     std::span<const Certificate> further,
                                                     std::chrono::system_clock::time_point now);

// Checks `cert` as a client certificate issued by the one CA, at `now`.
std::expected<void, PairingError> verify_client_cert_to_ca(
    std::span<const Certificate> ca, const Certificate& cert,
    std::chrono::system_clock::time_point now);

// The pairing exchange's check of what a daemon presented against the fingerprint of
// a pairing link (expected exactly as given, letter case included).
std::expected<void, PairingError> check_presented_ca(const CertificateChain& presented,
                                                     std::string_view expected,
                                                     std::chrono::system_clock::time_point now);

}  // namespace tarvo::conn
