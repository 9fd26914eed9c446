/*
 * Makes X.509 certificates with fresh P-256 keys in memory and builds TLS server contexts that
 * present them. The public makers fill in options and end in one builder, which signs with the
 * issuer's key or, without an issuer, with the new key itself. A result carries its own key, so it
 * can act as issuer for the next: a root first, then intermediates or leaves, then a server
 * context. Steps passed through the checking helper throw when OpenSSL reports failure.
 */
#include "test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace tarvo::conn::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::shared_ptr<EVP_PKEY> new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key pem");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to the BIO's own buffer, which has no terminating zero, so the text
    // is copied by length before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, cert) == 1, "cert pem");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// Builds an extension from OpenSSL's configuration syntax. The context supplies both certificates
// because "hash" is computed from the subject's public key and "keyid" is copied from the issuer's
// subject key identifier.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

TestCert build(const CertOptions& o, const TestCert* issuer) {
    // Shared by all certificates of the process and atomic, so concurrent callers still get
    // distinct serial numbers.
    static std::atomic<long> serial{1000};
    auto key = new_key();
    X509* cert = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Offsets are seconds from now: -1 day gives -86400, so the certificate is already valid when
    // made.
    X509_gmtime_adj(X509_getm_notBefore(cert), o.valid_from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), o.valid_until_days * 86400L);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(o.common_name.c_str()), -1,
                               -1, 0);
    X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
    // The public key must be set by now, since this identifier is its hash.
    add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid");
    if (o.ca) {
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    std::string san;
    for (const auto& d : o.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    for (const auto& ip : o.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    if (!san.empty()) add_extension(cert, issuer_cert, NID_subject_alt_name, san);
    EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : key.get();
    // The signature covers the names, dates and extensions, so signing comes after all of them.
    // X509_sign returns the signature's length, hence the test for more than zero.
    check(X509_sign(cert, signing_key, EVP_sha256()) > 0, "signing");
    TestCert out;
    out.cert = std::shared_ptr<X509>(cert, X509_free);
    out.key = key;
    out.cert_pem = cert_pem(cert);
    out.key_pem = key_pem(key.get());
    return out;
}

int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                  unsigned int inlen, void*) {
    // ALPN wire form: a length byte, then the name, here 8 for "http/1.1". It is static because
    // the selected pointer must outlive this call.
    static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, ours, sizeof ours, in, inlen) !=
        OPENSSL_NPN_NEGOTIATED) {
        // Without a common protocol the handshake goes on with no ALPN answer instead of failing.
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TestCert make_ca(const std::string& common_name) {
    CertOptions o;
    o.common_name = common_name;
    o.ca = true;
    o.valid_from_days = -365;
    o.valid_until_days = 3650;
    return build(o, nullptr);
}

TestCert issue_cert(const TestCert& issuer, const CertOptions& options) {
    return build(options, &issuer);
}

TestCert issue_server_cert(const TestCert& issuer) {
    CertOptions o;
    o.common_name = "localhost";
    o.dns_names = {"localhost"};
    o.ip_addresses = {"127.0.0.1"};
    return build(o, &issuer);
}

// Sets no alternative names and keeps the default validity, from one day ago to 30 days ahead.
TestCert issue_client_cert(const TestCert& issuer, const std::string& common_name) {
    CertOptions o;
    o.common_name = common_name;
    return build(o, &issuer);
}

std::vector<unsigned char> der_of(const TestCert& cert) {
    unsigned char* out = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then
    // released with OPENSSL_free.
    const int n = i2d_X509(cert.cert.get(), &out);
    check(n > 0, "der");
    std::vector<unsigned char> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

SSL_CTX* server_ssl_ctx(const TestCert& leaf, const ServerOptions& options) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "server context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // With the minimum at TLS 1.2, a maximum of TLS1_2_VERSION leaves exactly that version.
    SSL_CTX_set_max_proto_version(ctx,
                                  options.max_version != 0 ? options.max_version : TLS1_3_VERSION);
    // The leaf goes in first: chain certificates attach to the current certificate, and the
    // private key is checked against it.
    check(SSL_CTX_use_certificate(ctx, leaf.cert.get()) == 1, "server certificate");
    for (const TestCert* extra : options.chain) {
        check(SSL_CTX_add1_chain_cert(ctx, extra->cert.get()) == 1, "chain certificate");
    }
    check(SSL_CTX_use_PrivateKey(ctx, leaf.key.get()) == 1, "server key");
    if (options.client_ca != nullptr) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        X509_STORE_add_cert(store, options.client_ca->cert.get());
        // SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the second
        // flag makes that a handshake failure.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    SSL_CTX_set_alpn_select_cb(ctx, &select_http11, nullptr);
    return ctx;
}

}  // namespace tarvo::conn::testing
