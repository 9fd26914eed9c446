/*
 * Turns PEM and DER bytes into OpenSSL objects and decides whether a certificate chains to one
 * pinned CA, either inside a TLS handshake or directly on stored certificates. Both routes end in
 * verify_to_anchor, so they share one set of path rules and differ in the purpose, the time and
 * where the chain comes from. Client configurations are built on an SSL_CTX that keeps its
 * verifier alive through an ex_data slot. Failures come back as PairingError values, often with
 * text taken from OpenSSL's per-thread error queue, so several functions clear that queue before
 * they start.
 */
#include "verify.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/context.hpp>
#include <climits>
#include <cstring>
#include <functional>

#include "store.hpp"
#include "text.hpp"

namespace tarvo::conn {

std::string openssl_error_text(std::string_view fallback) {
    unsigned long last = 0;
    while (unsigned long e = ERR_get_error()) last = e;
    if (last == 0) return std::string(fallback);
    const char* lib = ERR_lib_error_string(last);
    const char* reason = ERR_reason_error_string(last);
    std::string text;
    if (lib != nullptr) text = std::string(lib) + ": ";
    if (reason != nullptr) {
        text += reason;
    } else {
        // Without a reason string the generic numeric form is used; 256 bytes is the size OpenSSL
        // asks for, and the _n variant truncates instead of overrunning.
        char buffer[256];
        ERR_error_string_n(last, buffer, sizeof buffer);
        text += buffer;
    }
    return text;
}

namespace {

using Err = PairingError;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the container alone, for stacks that borrow their certificates; StackPopFree also drops
// each certificate. Swapping the two would cause a double free or a leak.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
struct StackPopFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using UntrustedStack = std::unique_ptr<STACK_OF(X509), StackPopFree>;

X509Ptr parse_der(const Certificate& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // d2i_X509 moves `p` past what it consumed. Bytes left after the certificate mean the input is
    // not exactly one DER object, so it is refused, which keeps a fingerprint over the whole
    // buffer tied to the parsed certificate.
    if (x != nullptr && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return X509Ptr(x);
}

Certificate to_der(X509* x) {
    unsigned char* out = nullptr;
    // With `out` null, i2d_X509 allocates the buffer itself, which is why it is copied and then
    // released with OPENSSL_free. A failed encoding gives an empty Certificate.
    const int length = i2d_X509(x, &out);
    if (length <= 0) return {};
    Certificate der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// Calls `on_block(name, der)` for each PEM block of the text, in order. A block that
// cannot be read fails with Certificate and the reader's message.
std::expected<void, PairingError> for_each_pem_block(
    std::string_view pem,
    const std::function<void(std::string_view, std::span<const unsigned char>)>& on_block) {
    // BIO_new_mem_buf takes an int length and treats a negative one as a request to call strlen,
    // so the cast below needs this bound.
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Err::Certificate{"the PEM text is too large"});
    }
    // The end of the text is recognised by the last queued error, so the queue must start out
    // empty.
    ERR_clear_error();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected(Err::Certificate{openssl_error_text("out of memory")});
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            const unsigned long e = ERR_peek_last_error();
            // PEM_read_bio reports "no start line" when no further block follows, which is the
            // normal end and also covers text without any block. Other errors, such as a damaged
            // block, fail the whole read, even though `on_block` has already run for the blocks
            // before it.
            if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return {};
            }
            return std::unexpected(Err::Certificate{openssl_error_text("unreadable PEM block")});
        }
        // The name and bytes are valid during the call alone, since they are freed right after it;
        // a callback has to copy what it wants to keep.
        on_block(name, std::span<const unsigned char>(data, static_cast<std::size_t>(length)));
        OPENSSL_free(name);
        OPENSSL_free(header);
        // Blocks may hold a private key: wipe them before they go back to the heap.
        OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    }
}

// Reports two results: a null `leaf_out` means the leaf did not parse, a null return means one of
// the further certificates did not. The caller has to test both before using either.
UntrustedStack untrusted_stack(const Certificate& leaf, std::span<const Certificate> further,
                               X509Ptr& leaf_out) {
    leaf_out = parse_der(leaf);
    UntrustedStack stack(sk_X509_new_null());
    for (const auto& der : further) {
        X509Ptr x = parse_der(der);
        if (!x) return nullptr;
        // release() hands the certificate to the stack, whose deleter frees it along with the
        // container.
        sk_X509_push(stack.get(), x.release());
    }
    return stack;
}

// Path validation of the context's leaf to the one anchor: partial chains allowed so
// that the anchor need not be self-signed, no host, address or mail check. On failure
// the verification error stays on the context.
int verify_to_anchor(X509_STORE_CTX* ctx, X509* anchor, int purpose) {
    std::unique_ptr<STACK_OF(X509), StackFree> trusted(sk_X509_new_null());
    if (!trusted || sk_X509_push(trusted.get(), anchor) <= 0) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    // The context now looks for issuers of trust in this stack instead of a certificate store, so
    // the anchor is the one certificate that can end a path. The set0 call borrows the stack, and
    // the stack in turn borrows the anchor.
    X509_STORE_CTX_set0_trusted_stack(ctx, trusted.get());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // Null names remove expectations that the context may have inherited, for example from the SSL
    // object during a handshake.
    X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
    X509_VERIFY_PARAM_set1_email(param, nullptr, 0);
    X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
    X509_STORE_CTX_set_purpose(ctx, purpose);
    const int ok = X509_verify_cert(ctx);
    // The stack is ours and about to go; the context must not look at it again.
    X509_STORE_CTX_set0_trusted_stack(ctx, nullptr);
    // X509_verify_cert can also return a negative value on internal errors; that is folded into 0
    // so callers see either accept or refuse.
    return ok == 1 ? 1 : 0;
}

std::expected<void, PairingError> verify_direct(std::span<const Certificate> ca,
                                                const Certificate& cert,
                                                std::span<const Certificate> further,
                                                std::chrono::system_clock::time_point now,
                                                int purpose) {
    auto roots = machine_ca_trust_set(ca);
    if (!roots) return std::unexpected(roots.error());
    X509Ptr leaf;
    // The leaf and the stack are declared before the context because X509_STORE_CTX_init only
    // borrows them; reverse destruction order frees the context first.
    UntrustedStack untrusted = untrusted_stack(cert, further, leaf);
    if (!leaf) {
        return std::unexpected(
            Err::Certificate{openssl_error_text("the certificate cannot be parsed")});
    }
    if (!untrusted) {
        return std::unexpected(
            Err::Certificate{openssl_error_text("a further certificate cannot be parsed")});
    }
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    // No store is given here: verify_to_anchor supplies the trusted certificate itself.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), nullptr, leaf.get(), untrusted.get()) != 1) {
        return std::unexpected(Err::Certificate{openssl_error_text("out of memory")});
    }
    // Validity periods are judged at the caller's `now` instead of the system clock, in whole
    // seconds.
    X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(now));
    if (verify_to_anchor(ctx.get(), roots->anchor.get(), purpose) != 1) {
        // The reason for the refusal is read from the context, so leftovers on the error queue are
        // dropped to keep them out of a later message.
        ERR_clear_error();
        return std::unexpected(
            Err::Certificate{X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))});
    }
    return {};
}

// The verifier of a configuration rides on the SSL_CTX: an ex_data slot holds a
// strong reference that is dropped when OpenSSL frees the context.
void free_verifier_slot(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::shared_ptr<const ServerCertVerifier>*>(ptr);
}

int verifier_slot_index() {
    // The static initialiser registers the index once per process, even when several threads build
    // their first configuration together. A failed registration yields a negative index, which
    // install_verifier checks.
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_verifier_slot);
    return index;
}

int run_verifier(X509_STORE_CTX* ctx, void* arg) {
    return static_cast<const ServerCertVerifier*>(arg)->check(ctx);
}

// The context gets two things: a heap-allocated shared_ptr it owns, and the raw pointer its
// callback uses. The first keeps the second valid for as long as the context lives. `verifier`
// must not be null, because run_verifier dereferences it.
std::expected<void, PairingError> install_verifier(
    SSL_CTX* ctx, std::shared_ptr<const ServerCertVerifier> verifier) {
    const int index = verifier_slot_index();
    auto* slot = new std::shared_ptr<const ServerCertVerifier>(verifier);
    if (index < 0 || SSL_CTX_set_ex_data(ctx, index, slot) != 1) {
        // The slot belongs to the context only once SSL_CTX_set_ex_data succeeds; until then it
        // has to be deleted here.
        delete slot;
        return std::unexpected(Err::Tls{openssl_error_text("cannot install the verifier")});
    }
    // On a client, SSL_VERIFY_PEER is what makes a 0 from the verifier end the handshake; under
    // SSL_VERIFY_NONE the handshake would go on.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &run_verifier,
                                     const_cast<ServerCertVerifier*>(verifier.get()));
    return {};
}

bool is_dns_name(std::string_view host) {
    // One trailing dot marks a fully qualified name and is ignored, so "box.local." passes, while
    // "box.." still leaves an empty label and fails.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    bool all_numeric_last = true;
    std::size_t start = 0;
    // `<=` lets a label that is empty at the very end be seen and refused. After the last real
    // label, `start` becomes size + 1 and the loop stops.
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        all_numeric_last = true;
        for (char c : label) {
            const bool digit = c >= '0' && c <= '9';
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!digit && !alpha && c != '-' && c != '_') return false;
            if (!digit) all_numeric_last = false;
        }
        start = end + 1;
    }
    // A name whose last label is all digits would read as an address.
    return !all_numeric_last;
}

bool is_ip_literal(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise. The buffer is
    // sized for IPv6, the larger of the two results.
    const std::string text(host);
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

std::expected<std::vector<Certificate>, PairingError> read_pem_certificates(std::string_view pem) {
    std::vector<Certificate> certs;
    auto read = for_each_pem_block(pem, [&](std::string_view name, auto der) {
        // The bytes are copied because for_each_pem_block wipes its buffer after the callback.
        // They are not parsed here, so a block labelled CERTIFICATE may still fail later in
        // parse_der.
        if (name == PEM_STRING_X509) certs.emplace_back(der.begin(), der.end());
    });
    if (!read) return std::unexpected(read.error());
    if (certs.empty()) return std::unexpected(Err::Certificate{"PEM contained no certificate"});
    return certs;
}

std::expected<Certificate, PairingError> parse_machine_ca_pem(std::string_view pem) {
    auto certs = read_pem_certificates(pem);
    if (!certs) return std::unexpected(certs.error());
    // A text without certificates has already failed above, so this catches two or more.
    if (certs->size() != 1) {
        return std::unexpected(
            Err::Certificate{"a machine CA PEM must contain exactly one certificate, found " +
                             std::to_string(certs->size())});
    }
    return std::move(certs->front());
}

std::string sha256_hex(std::span<const unsigned char> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_lower(std::span<const unsigned char>(digest, length));
}

std::string cert_fingerprint(const Certificate& cert) { return "sha256:" + sha256_hex(cert); }

std::expected<std::string, PairingError> machine_ca_fingerprint(std::string_view ca_pem) {
    auto cert = parse_machine_ca_pem(ca_pem);
    if (!cert) return std::unexpected(cert.error());
    return cert_fingerprint(*cert);
}

std::expected<MachineTrustSet, PairingError> machine_ca_trust_set(
    std::span<const Certificate> certs) {
    if (certs.size() != 1) {
        return std::unexpected(
            Err::Certificate{"a machine CA trust set must hold exactly one certificate, found " +
                             std::to_string(certs.size())});
    }
    // parse_der may refuse input without queueing an error, as with trailing bytes; an old entry
    // would then be reported instead of the fallback text.
    ERR_clear_error();
    X509Ptr anchor = parse_der(certs.front());
    if (!anchor) {
        return std::unexpected(
            Err::Certificate{openssl_error_text("the CA certificate cannot be parsed")});
    }
    // Ownership moves to a shared_ptr with X509_free as deleter, so copies of the trust set share
    // one anchor.
    return MachineTrustSet{std::shared_ptr<X509>(anchor.release(), X509_free)};
}

// Leaf, sent certificates and time come from the handshake's context; the pinned anchor and the
// server purpose are added here.
int PinnedCaVerifier::check(X509_STORE_CTX* ctx) const {
    return verify_to_anchor(ctx, roots_.anchor.get(), X509_PURPOSE_SSL_SERVER);
}

std::string PinnedCaVerifier::describe() const {
    char subject[256] = "?";
    X509_NAME_oneline(X509_get_subject_name(roots_.anchor.get()), subject, sizeof subject);
    return std::string("PinnedCaVerifier { roots: [") + subject + "], provider: default }";
}

int ProbeVerifier::check(X509_STORE_CTX* ctx) const {
    // Marks the verification result as good, so that the recorded result agrees with the returned
    // 1.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

std::string ProbeVerifier::describe() const { return "ProbeVerifier { provider: default }"; }

int CapturingVerifier::check(X509_STORE_CTX* ctx) const {
    CertificateChain chain;
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    chain.push_back(to_der(leaf));
    // OpenSSL hands the whole chain as sent, leaf included, as the untrusted set.
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* x = sk_X509_value(sent, i);
        // The leaf is already in the chain. For a sent list [leaf, CA] the result is [leaf, CA]
        // and not [leaf, leaf, CA], which keeps index 1 as the first further certificate, as
        // check_presented_ca expects.
        if (i == 0 && X509_cmp(x, leaf) == 0) continue;
        chain.push_back(to_der(x));
    }
    {
        // The chain is built before locking, so the mutex covers just the swap. A later handshake
        // replaces the whole capture and does not append to it.
        std::lock_guard lock(mutex_);
        captured_ = std::move(chain);
    }
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

std::string CapturingVerifier::describe() const {
    std::lock_guard lock(mutex_);
    return "CapturingVerifier { captured: " +
           (captured_ ? std::to_string(captured_->size()) + " certificates" : std::string("none")) +
           ", provider: default }";
}

// Returns a copy made under the lock, so a handshake running at the same time cannot change what
// the caller holds. It is empty until check has run once.
std::optional<CertificateChain> CapturingVerifier::captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
}

std::expected<std::shared_ptr<const PinnedCaVerifier>, PairingError> pinned_ca_verifier(
    std::string_view ca_pem) {
    auto ca = parse_machine_ca_pem(ca_pem);
    if (!ca) return std::unexpected(ca.error());
    auto roots = machine_ca_trust_set(std::span<const Certificate>(&*ca, 1));
    if (!roots) return std::unexpected(roots.error());
    return std::make_shared<const PinnedCaVerifier>(std::move(*roots));
}

std::shared_ptr<CapturingVerifier> new_capturing_verifier() {
    return std::make_shared<CapturingVerifier>();
}

std::optional<CertificateChain> captured_chain(const CapturingVerifier& verifier) {
    return verifier.captured();
}

std::expected<ClientConfig, PairingError> tls_client_config(
    std::shared_ptr<const ServerCertVerifier> verifier) {
    ERR_clear_error();
    ClientConfig config;
    // The Boost.Asio context constructor reports failure by throwing; the exception becomes an
    // error value like every other failure here.
    try {
        config = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    } catch (const std::exception& e) {
        return std::unexpected(Err::Tls{e.what()});
    }
    SSL_CTX* ctx = config->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return std::unexpected(Err::Tls{openssl_error_text("cannot restrict to TLS 1.3")});
    }
    if (auto installed = install_verifier(ctx, std::move(verifier)); !installed) {
        return std::unexpected(installed.error());
    }
    // ALPN wire format: each protocol is preceded by its length, here 8 for "http/1.1".
    static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    // Unlike most SSL_CTX setters, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn) != 0) {
        return std::unexpected(Err::Tls{openssl_error_text("cannot set ALPN")});
    }
    return config;
}

// All three texts are read before a context is created: CA, then certificate chain, then key. The
// first certificate in `cert_pem` must be the device's own, as it is installed as the leaf and the
// rest follow as its chain.
std::expected<ClientConfig, PairingError> machine_client_config(std::string_view ca_pem,
                                                                std::string_view cert_pem,
                                                                std::string_view key_pem) {
    auto verifier = pinned_ca_verifier(ca_pem);
    if (!verifier) return std::unexpected(verifier.error());
    auto chain = read_pem_certificates(cert_pem);
    if (!chain) return std::unexpected(chain.error());

    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    bool found_key = false;
    auto read = for_each_pem_block(key_pem, [&](std::string_view name, auto der) {
        // The first supported key block wins, even if it then fails to decode. Other blocks are
        // skipped, so an "EC PARAMETERS" block ahead of the key does no harm, and a PEM holding
        // just an encrypted key counts as having none.
        if (found_key) return;
        if (name != PEM_STRING_PKCS8INF && name != PEM_STRING_RSA &&
            name != PEM_STRING_ECPRIVATEKEY) {
            return;
        }
        found_key = true;
        const unsigned char* p = der.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    });
    if (!read) return std::unexpected(read.error());
    if (!found_key) return std::unexpected(Err::Certificate{"PEM contained no private key"});

    auto config = tls_client_config(*verifier);
    if (!config) return std::unexpected(config.error());
    SSL_CTX* ctx = (*config)->native_handle();
    // `found_key` tells a missing key from one that was there but did not decode; the latter ends
    // here.
    if (!key)
        return std::unexpected(Err::Tls{openssl_error_text("the private key cannot be read")});
    X509Ptr leaf = parse_der(chain->front());
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
        return std::unexpected(
            Err::Tls{openssl_error_text("the client certificate cannot be used")});
    }
    // The leaf must already be installed, since chain certificates attach to the context's current
    // certificate. The add1 call takes its own reference, so `x` may be freed after each round.
    for (std::size_t i = 1; i < chain->size(); ++i) {
        X509Ptr x = parse_der((*chain)[i]);
        if (!x || SSL_CTX_add1_chain_cert(ctx, x.get()) != 1) {
            return std::unexpected(
                Err::Tls{openssl_error_text("a chain certificate cannot be used")});
        }
    }
    // The key comes last so that it can be matched against the installed certificate; a key of
    // another certificate is refused here and not during a handshake.
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        return std::unexpected(Err::Tls{openssl_error_text("the private key does not fit")});
    }
    return config;
}

std::expected<ClientConfig, PairingError> machine_client_config(const MachineRecord& record) {
    return machine_client_config(record.ca_pem, record.cert_pem, record.key_pem);
}

std::string daemon_server_name(std::string_view host) {
    if (is_ip_literal(host) || is_dns_name(host)) return std::string(host);
    return "tarvo-daemon";
}

std::expected<void, PairingError> verify_chain_to_ca(std::span<const Certificate> ca,
                                                     const Certificate& leaf,
                                                     std::span<const Certificate> further,
                                                     std::chrono::system_clock::time_point now) {
    return verify_direct(ca, leaf, further, now, X509_PURPOSE_SSL_SERVER);
}

std::expected<void, PairingError> verify_client_cert_to_ca(
    std::span<const Certificate> ca, const Certificate& cert,
    std::chrono::system_clock::time_point now) {
    // The client purpose refuses a certificate whose extended key usage allows server
    // authentication alone. No further certificates are passed, so the CA must have issued `cert`
    // directly.
    return verify_direct(ca, cert, {}, now, X509_PURPOSE_SSL_CLIENT);
}

std::expected<void, PairingError> check_presented_ca(const CertificateChain& presented,
                                                     std::string_view expected,
                                                     std::chrono::system_clock::time_point now) {
    if (presented.empty()) {
        return std::unexpected(Err::Certificate{"the daemon presented no certificate"});
    }
    // A lone leaf gets its own error: the CA to compare with was not sent. Past this point
    // presented[1] exists, which the final return relies on.
    if (presented.size() == 1) return std::unexpected(Err::CaNotServed{});
    // The search starts at 1, so the leaf cannot stand in for the CA. With [leaf, A, B] and the
    // fingerprint of B, A is passed over and the leaf is verified against B.
    for (std::size_t i = 1; i < presented.size(); ++i) {
        if (cert_fingerprint(presented[i]) != expected) continue;
        // A matching fingerprint shows only that the CA was sent, so the leaf must also verify
        // against it. No intermediates are passed on, and the first match settles the result
        // either way.
        auto verified = verify_chain_to_ca(std::span(&presented[i], 1), presented[0], {}, now);
        if (verified) return {};
        return std::unexpected(Err::CaMismatch{std::string(expected),
                                               "a serving leaf that does not verify against it (" +
                                                   format_pairing_error(verified.error()) + ")"});
    }
    return std::unexpected(Err::CaMismatch{std::string(expected), cert_fingerprint(presented[1])});
}

}  // namespace tarvo::conn
