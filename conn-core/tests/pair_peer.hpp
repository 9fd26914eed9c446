#pragma once
// A pairing peer for the tests: a real TLS 1.3 listener on 127.0.0.1 (ephemeral port) that
// answers "POST /pair/request" as a daemon does: it checks the code (or, for an enrolment,
// that the key was preauthorized), signs the certificate request with a test CA and
// answers {device_cert, ca_cert}. Each option bends one part of that answer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_certs.hpp"

namespace tarvo::conn::testing {

enum class PeerMode {
    answer,                // answer the request
    hold_before_handshake, // accept TCP, never start TLS
    hold_after_request,    // read the request, never answer
    close_without_answer,  // read the request, close cleanly without a byte
};

struct PeerOptions {
    PeerMode mode = PeerMode::answer;
    std::string code = "123456";
    std::vector<std::string> preauthorized_keys;  // enrolment: accepted key fingerprints
    const TestCert* serving = nullptr;            // leaf the listener presents
    std::vector<const TestCert*> serving_chain;   // sent after the leaf
    const TestCert* signer = nullptr;             // CA that signs the request
    std::string returned_ca_pem;                  // ca_cert of the answer
    bool issue_for_another_key = false;           // issued certificate carries a stranger's key
    bool append_ca_to_issued = false;             // device_cert holds two certificates
    long issued_valid_until_days = 30;
    long issued_valid_from_days = -1;
    std::uint16_t status = 200;                   // status of a successful answer
    std::optional<std::string> raw_reply;         // sent instead of any answer
};

// What the peer saw, for the assertions.
struct PeerLog {
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};
    std::string last_head;
    std::string last_body;
};

class PairPeer {
public:
    explicit PairPeer(PeerOptions options);
    ~PairPeer();
    PairPeer(const PairPeer&) = delete;
    PairPeer& operator=(const PairPeer&) = delete;

    std::uint16_t port() const;
    // Safe to read after the exchange under test has ended.
    const PeerLog& log() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Signs the PEM certificate request with `issuer` as a client certificate.
std::string sign_request(const TestCert& issuer, const std::string& csr_pem,
                         bool another_key = false, long valid_from_days = -1,
                         long valid_until_days = 30);

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
std::uint16_t closed_port();

}  // namespace tarvo::conn::testing
