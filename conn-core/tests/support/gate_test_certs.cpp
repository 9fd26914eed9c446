/*
 * Makes a small certificate authority in memory with OpenSSL and builds the two TLS contexts that
 * use it. make_test_pki creates three keys, signs the CA with its own key and the other two
 * certificates with the CA's, and hands everything on as PEM text. The contexts and the PEM files
 * are made from that text. Both ends of a connection need the same TestPki, because each trusts
 * just the CA it was given and another call makes a different one.
 */
#include "gate_test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarvo::conn::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a failed OpenSSL step into an exception that names the step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate step failed: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context tells OpenSSL which certificate is subject and which is issuer; the "hash" value
// needs the subject's public key from it. X509_add_ext stores a copy, so the extension is freed
// here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate signs itself; issuer and issuer_key are given together or both
// left null. The counter gives each certificate made in this process its own serial number.
Cert new_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    static std::atomic<long> serial{1};
    Cert cert(X509_new(), X509_free);
    // Versions count from 0, so 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // For a self-signed certificate the issuer name is its own subject name, so the subject has to
    // be filled in before this point.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // Covers both ways to address the loopback peer.
        add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all fields and extensions set above. The
    // result is the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// ALPN wire format: a length byte, 8, then the eight characters of the name.
const unsigned char alpn_http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                  unsigned int inlen, void*) {
    unsigned char* chosen = nullptr;
    // On no match the function still sets a fallback protocol, so the return value decides. The
    // alert then ends the handshake. A client that sends no ALPN at all does not get here.
    if (SSL_select_next_proto(&chosen, outlen, alpn_http11, sizeof alpn_http11, in, inlen) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

std::shared_ptr<boost::asio::ssl::context> base_context(const TestPki& pki,
                                                        const TestIdentity& own) {
    using boost::asio::ssl::context;
    auto ctx = std::make_shared<context>(context::tls);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    ctx->add_certificate_authority(boost::asio::buffer(pki.ca.cert_pem));
    // The certificate goes in before its key, so that OpenSSL can check that the two belong
    // together.
    ctx->use_certificate_chain(boost::asio::buffer(own.cert_pem));
    ctx->use_private_key(boost::asio::buffer(own.key_pem), context::pem);
    return ctx;
}

}  // namespace

TestPki make_test_pki() {
    Key ca_key = new_key();
    Cert ca = new_cert("test machine CA", ca_key.get(), nullptr, nullptr, true);
    Key server_key = new_key();
    Cert server = new_cert("tarvo-daemon", server_key.get(), ca.get(), ca_key.get(), false);
    Key client_key = new_key();
    Cert client = new_cert("test device", client_key.get(), ca.get(), ca_key.get(), false);
    return TestPki{{cert_pem(ca.get()), key_pem(ca_key.get())},
                   {cert_pem(server.get()), key_pem(server_key.get())},
                   {cert_pem(client.get()), key_pem(client_key.get())}};
}

std::shared_ptr<boost::asio::ssl::context> client_context(const TestPki& pki) {
    auto ctx = base_context(pki, pki.client);
    SSL_CTX_set_alpn_protos(ctx->native_handle(), alpn_http11, sizeof alpn_http11);
    ctx->set_verify_mode(boost::asio::ssl::verify_peer);
    return ctx;
}

std::shared_ptr<boost::asio::ssl::context> server_context(const TestPki& pki) {
    auto ctx = base_context(pki, pki.server);
    SSL_CTX_set_alpn_select_cb(ctx->native_handle(), select_http11, nullptr);
    // On a server verify_peer alone accepts a client that sends no certificate; the second flag
    // makes that a failed handshake. In TLS 1.3 the client may have finished its own side by then
    // and see the refusal at its first read.
    ctx->set_verify_mode(boost::asio::ssl::verify_peer |
                         boost::asio::ssl::verify_fail_if_no_peer_cert);
    return ctx;
}

std::string write_pem_files(const TestPki& pki) {
    // The process id keeps parallel test programs apart, the counter repeated calls within one.
    static std::atomic<int> n{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("gate-test-pki-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    auto put = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name) << text;
    };
    put("ca.pem", pki.ca.cert_pem);
    put("server.pem", pki.server.cert_pem);
    put("server.key", pki.server.key_pem);
    put("client.pem", pki.client.cert_pem);
    put("client.key", pki.client.key_pem);
    return dir.string();
}

}  // namespace tarvo::conn::testing
