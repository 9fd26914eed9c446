#pragma once
// Certificates made at test time for the gate, splice and peek tests: a CA, a daemon
// certificate and a client certificate, all ECDSA P-256, as PEM text.
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace tarvo::conn::testing {

struct TestIdentity {
    std::string cert_pem;
    std::string key_pem;
};

struct TestPki {
    TestIdentity ca;
    TestIdentity server;  // SAN IP:127.0.0.1, DNS:localhost
    TestIdentity client;
};

// A fresh CA with one server and one client certificate issued by it.
TestPki make_test_pki();

// TLS 1.3 only, ALPN "http/1.1", the CA as the one trust anchor, the client certificate.
std::shared_ptr<boost::asio::ssl::context> client_context(const TestPki& pki);
// TLS 1.3 only, ALPN "http/1.1", demands a client certificate issued by the CA.
std::shared_ptr<boost::asio::ssl::context> server_context(const TestPki& pki);

// Writes the PEM texts to files under a fresh temporary folder; answers the folder.
std::string write_pem_files(const TestPki& pki);

}  // namespace tarvo::conn::testing
