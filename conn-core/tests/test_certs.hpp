#pragma once
// Test certificates made at run time with OpenSSL: CAs, intermediates and leaves with
// P-256 keys, chosen names and validity, and TLS server contexts that present them.
#include <memory>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;
struct ssl_ctx_st;

namespace tarvo::conn::testing {

struct TestCert {
    std::string cert_pem;
    std::string key_pem;  // PKCS#8 "PRIVATE KEY"
    std::shared_ptr<x509_st> cert;
    std::shared_ptr<evp_pkey_st> key;
};

struct CertOptions {
    std::string common_name = "test";
    bool ca = false;                        // basicConstraints CA:TRUE, keyCertSign
    std::vector<std::string> dns_names;     // subjectAltName DNS entries
    std::vector<std::string> ip_addresses;  // subjectAltName IP entries
    long valid_from_days = -1;              // relative to now
    long valid_until_days = 30;
};

// A self-signed CA.
TestCert make_ca(const std::string& common_name);
// A certificate signed by `issuer` (CA options make an intermediate).
TestCert issue_cert(const TestCert& issuer, const CertOptions& options);
// A leaf for a daemon at 127.0.0.1 named "localhost".
TestCert issue_server_cert(const TestCert& issuer);
// A client certificate (the kind a machine issues to this device).
TestCert issue_client_cert(const TestCert& issuer, const std::string& common_name = "device");

// The DER bytes of a certificate.
std::vector<unsigned char> der_of(const TestCert& cert);

struct ServerOptions {
    int max_version = 0;                  // 0: TLS 1.3; TLS1_2_VERSION for an old server
    const TestCert* client_ca = nullptr;  // require a client certificate from this CA
    std::vector<const TestCert*> chain;   // further certificates sent after the leaf
};

// A TLS server context presenting `leaf` (owned by the caller: free with SSL_CTX_free
// or hand to boost::asio::ssl::context). ALPN selects "http/1.1" when offered.
ssl_ctx_st* server_ssl_ctx(const TestCert& leaf, const ServerOptions& options = {});

}  // namespace tarvo::conn::testing
