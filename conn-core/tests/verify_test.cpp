/*
 * Checks how certificates are read, fingerprinted and judged, and how the TLS client
 * configurations built on those rules behave against a real server. The certificates come from one
 * shared set that pki() issues on first use. The earlier tests call the checking functions
 * directly with DER or PEM data and a time. The later ones pass a server context and a client
 * configuration to handshake(), which runs both ends as coroutines on one io_context and returns
 * what each end saw. The capturing test joins the two halves: the chain kept during a handshake
 * goes on to the fingerprint check.
 */
#include "verify.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "store.hpp"
#include "test_certs.hpp"

namespace tarvo::conn {
namespace {

using namespace std::chrono_literals;
using testing::TestCert;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as the first element of a tuple instead of being thrown, so a refused handshake
// is a result the coroutines can record.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

const auto now = [] { return std::chrono::system_clock::now(); };

// Gives the assertions a readable reason: the bare text for a certificate error, the debug form
// for other kinds.
std::string certificate_text(const std::expected<void, PairingError>& r) {
    if (r) return "ok";
    if (auto* c = r.error().get_if<PairingError::Certificate>()) return c->text;
    return debug_string(r.error());
}

TestCert issue_intermediate(const TestCert& issuer) {
    testing::CertOptions o;
    o.common_name = "intermediate";
    // Without the CA mark, a leaf issued by this certificate would not verify through it.
    o.ca = true;
    return testing::issue_cert(issuer, o);
}

TestCert issue_expired(const TestCert& issuer) {
    testing::CertOptions o;
    o.common_name = "localhost";
    o.dns_names = {"localhost"};
    // The validity ended yesterday but covers the four weeks before, so the same leaf can be shown
    // as valid for an earlier time.
    o.valid_from_days = -30;
    o.valid_until_days = -1;
    return testing::issue_cert(issuer, o);
}

// The machine's CA with its certificates, and strangers, shared by the tests here.
struct Pki {
    // Members are initialised in the order they are declared, so each issuer must stand above what
    // it issues: `ca` before `intermediate`, and `intermediate` before `via_intermediate`.
    TestCert ca = testing::make_ca("machine ca");
    TestCert other_ca = testing::make_ca("other ca");
    TestCert server = testing::issue_server_cert(ca);
    TestCert client = testing::issue_client_cert(ca);
    TestCert intermediate = issue_intermediate(ca);
    TestCert via_intermediate = testing::issue_server_cert(intermediate);
    TestCert expired = issue_expired(ca);
    TestCert foreign = testing::issue_server_cert(other_ca);
};
// Built once and then shared read-only; certificates compared across calls are therefore the same
// ones, and keys are not generated again for each test.
const Pki& pki() {
    static const Pki p;
    return p;
}

TEST(Pem, ReadsCertificateBlocksInOrderAndSkipsTheRest) {
    const auto& p = pki();
    // The private key block and the loose words stand between the two certificates, so the reader
    // has to step over both and still keep the order.
    const std::string text =
        "leading words\n" + p.ca.cert_pem + p.ca.key_pem + "between\n" + p.server.cert_pem;
    auto certs = read_pem_certificates(text);
    ASSERT_TRUE(certs) << certs.error();
    ASSERT_EQ(certs->size(), 2u);
    EXPECT_EQ((*certs)[0], testing::der_of(p.ca));
    EXPECT_EQ((*certs)[1], testing::der_of(p.server));
}

TEST(Pem, FailureTable) {
    const auto& p = pki();
    std::string bad_base64 = p.ca.cert_pem;
    // Five characters past the first line break lies inside the base64 body. Four characters
    // replace four, so only the alphabet is broken, not the length or the BEGIN and END lines.
    bad_base64.replace(bad_base64.find('\n') + 5, 4, "!!!!");
    std::string no_end = p.ca.cert_pem.substr(0, p.ca.cert_pem.find("-----END"));
    struct Case {
        const char* name;
        std::string pem;
        std::string expected;  // empty: any reader message
    };
    const Case cases[] = {
        {"empty", "", "PEM contained no certificate"},
        {"key only", p.ca.key_pem, "PEM contained no certificate"},
        {"plain text", "hello", "PEM contained no certificate"},
        {"bad base64", bad_base64, ""},
        {"no end line", no_end, ""},
    };
    for (const auto& c : cases) {
        auto certs = read_pem_certificates(c.pem);
        ASSERT_FALSE(certs) << c.name;
        auto* e = certs.error().get_if<PairingError::Certificate>();
        ASSERT_NE(e, nullptr) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(e->text, c.expected) << c.name;
        } else {
            // The wording belongs to the PEM reader, so it is not pinned. It must differ from the
            // "no certificate" text, because a damaged block is not the same as an absent one.
            EXPECT_NE(e->text, "PEM contained no certificate") << c.name;
        }
    }
}

TEST(Pem, MachineCaPemHoldsExactlyOneCertificate) {
    const auto& p = pki();
    // Only certificates are counted, so a key in the same text does no harm.
    auto one = parse_machine_ca_pem(p.ca.cert_pem + p.ca.key_pem);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, testing::der_of(p.ca));

    auto two = parse_machine_ca_pem(p.ca.cert_pem + p.other_ca.cert_pem);
    ASSERT_FALSE(two);
    EXPECT_EQ(format_pairing_error(two.error()),
              "certificate error: a machine CA PEM must contain exactly one certificate, found 2");
}

TEST(Fingerprint, IsSha256OfTheDerAsLowerCaseHex) {
    const auto& p = pki();
    const auto der = testing::der_of(p.ca);
    unsigned char digest[32];
    SHA256(der.data(), der.size(), digest);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    auto from_pem = machine_ca_fingerprint(p.ca.cert_pem);
    ASSERT_TRUE(from_pem);
    EXPECT_EQ(*from_pem, "sha256:" + hex);
    // 7 characters of "sha256:" and 64 hex digits for 32 bytes make 71.
    EXPECT_EQ(from_pem->size(), 71u);
    EXPECT_EQ(cert_fingerprint(der), *from_pem);
}

TEST(TrustSet, HoldsExactlyOneUsableCertificate) {
    const auto& p = pki();
    EXPECT_TRUE(machine_ca_trust_set(std::vector<Certificate>{testing::der_of(p.ca)}));
    auto none = machine_ca_trust_set({});
    ASSERT_FALSE(none);
    EXPECT_EQ(format_pairing_error(none.error()),
              "certificate error: a machine CA trust set must hold exactly one certificate, "
              "found 0");
    // The count is right here, so the refusal comes from the bytes, which are not a certificate.
    auto garbage = machine_ca_trust_set(std::vector<Certificate>{Certificate{1, 2, 3}});
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().is<PairingError::Certificate>());
}

TEST(DirectChecks, ChainAndClientCertificateTable) {
    const auto& p = pki();
    const auto ca = std::vector<Certificate>{testing::der_of(p.ca)};
    struct Case {
        const char* name;
        const TestCert* leaf;
        std::vector<Certificate> further;
        bool ok;
    };
    // `further` stands for what the peer sent besides its leaf. The second and third rows use the
    // same leaf: it verifies only when the intermediate is supplied, since the trust set holds the
    // machine CA alone.
    const Case cases[] = {
        {"issued by the CA", &p.server, {}, true},
        {"through an intermediate", &p.via_intermediate, {testing::der_of(p.intermediate)}, true},
        {"intermediate missing", &p.via_intermediate, {}, false},
        {"expired", &p.expired, {}, false},
        {"another CA", &p.foreign, {}, false},
    };
    for (const auto& c : cases) {
        auto r = verify_chain_to_ca(ca, testing::der_of(*c.leaf), c.further, now());
        EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << certificate_text(r);
    }
    EXPECT_TRUE(verify_client_cert_to_ca(ca, testing::der_of(p.client), now()));
    // The foreign leaf comes from other_ca, so no path leads from it to the trusted CA.
    EXPECT_FALSE(verify_client_cert_to_ca(ca, testing::der_of(p.foreign), now()));
    // The time given is the time checked: a week ago the expired leaf was valid.
    EXPECT_TRUE(verify_chain_to_ca(ca, testing::der_of(p.expired), {}, now() - 24h * 7));
}

TEST(PresentedCa, CheckTable) {
    const auto& p = pki();
    const Certificate leaf = testing::der_of(p.server);
    const Certificate ca = testing::der_of(p.ca);
    const Certificate other = testing::der_of(p.other_ca);
    const std::string fp = cert_fingerprint(ca);
    std::string upper = fp;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Upper-casing also changed the 7-character prefix; putting it back leaves the hex digits as
    // the only difference.
    upper.replace(0, 7, "sha256:");
    const Certificate leaf_by_intermediate = testing::der_of(p.via_intermediate);

    EXPECT_TRUE(check_presented_ca({leaf, ca}, fp, now()));
    // The CA is found by its fingerprint and not by its place: an unrelated certificate between
    // the leaf and the CA does not matter.
    EXPECT_TRUE(check_presented_ca({leaf, other, ca}, fp, now()));

    auto empty = check_presented_ca({}, fp, now());
    ASSERT_FALSE(empty);
    EXPECT_EQ(format_pairing_error(empty.error()),
              "certificate error: the daemon presented no certificate");

    // A chain with nothing behind the leaf gets its own error, since there is no CA whose
    // fingerprint could be compared.
    auto alone = check_presented_ca({leaf}, fp, now());
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().is<PairingError::CaNotServed>());

    // Fingerprints are compared as exact text, so upper-case digits are a mismatch. The error
    // carries the wanted text as given and the fingerprint that was computed.
    auto upper_case = check_presented_ca({leaf, ca}, upper, now());
    ASSERT_FALSE(upper_case);
    auto* m = upper_case.error().get_if<PairingError::CaMismatch>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->expected, upper);
    EXPECT_EQ(m->got, fp);

    // The fingerprint matches and the intermediate is sent, yet the check fails: here the leaf
    // must verify against the CA directly. This is stricter than verify_chain_to_ca, which accepts
    // the same leaf when given the intermediate.
    auto not_issued =
        check_presented_ca({leaf_by_intermediate, testing::der_of(p.intermediate), ca}, fp, now());
    ASSERT_FALSE(not_issued);
    m = not_issued.error().get_if<PairingError::CaMismatch>();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(
        m->got.starts_with("a serving leaf that does not verify against it (certificate error: "))
        << m->got;
    EXPECT_TRUE(m->got.ends_with(")"));
}

TEST(ServerName, DnsNamesAndAddressesPassOthersGetTheFixedName) {
    // Hosts that cannot be a server name are replaced, not refused, so the caller still has a name
    // to use. "1.2.3" is too short for an IPv4 address and does not pass as a DNS name either.
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "example.com"},
        {"my-box.tailnet.ts.net", "my-box.tailnet.ts.net"},
        {"127.0.0.1", "127.0.0.1"},
        {"fd7a:115c:a1e0::1", "fd7a:115c:a1e0::1"},
        {"", "tarvo-daemon"},
        {"bad host", "tarvo-daemon"},
        {"-leading.example", "tarvo-daemon"},
        {"1.2.3", "tarvo-daemon"},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(daemon_server_name(host), expected) << host;
}

TEST(ClientConfig, FailureTable) {
    const auto& p = pki();
    // Issued by the same CA but with a key of its own, so in the last row the mismatch between key
    // and certificate is the only thing wrong.
    const TestCert stranger = testing::issue_client_cert(p.ca, "stranger");
    struct Case {
        const char* name;
        std::string ca, cert, key;
        std::string expected;
    };
    // The parts are CA, client certificate and key, and each row spoils one of them. The "no key"
    // row passes the certificate text as the key: valid PEM, but with no key block in it.
    const Case cases[] = {
        {"no CA", "", p.client.cert_pem, p.client.key_pem,
         "certificate error: PEM contained no certificate"},
        {"two CAs", p.ca.cert_pem + p.other_ca.cert_pem, p.client.cert_pem, p.client.key_pem,
         "certificate error: a machine CA PEM must contain exactly one certificate, found 2"},
        {"no client certificate", p.ca.cert_pem, "", p.client.key_pem,
         "certificate error: PEM contained no certificate"},
        {"no key", p.ca.cert_pem, p.client.cert_pem, p.client.cert_pem,
         "certificate error: PEM contained no private key"},
        {"key of another certificate", p.ca.cert_pem, p.client.cert_pem, stranger.key_pem,
         "tls error: "},
    };
    for (const auto& c : cases) {
        auto config = machine_client_config(c.ca, c.cert, c.key);
        ASSERT_FALSE(config) << c.name;
        // A prefix is enough because the text after "tls error: " comes from the TLS library; the
        // other rows give their full message.
        EXPECT_TRUE(format_pairing_error(config.error()).starts_with(c.expected))
            << c.name << ": " << format_pairing_error(config.error());
    }
    EXPECT_TRUE(machine_client_config(p.ca.cert_pem, p.client.cert_pem, p.client.key_pem));
}

// `alpn` and `version` are filled in only after the client side succeeds, and
// `server_saw_client_certificate` only after the server side does.
struct Outcome {
    boost::system::error_code client;
    boost::system::error_code server;
    std::string alpn;
    int version = 0;
    bool server_saw_client_certificate = false;
};

// One real handshake on 127.0.0.1 between a server context and a client configuration.
Outcome handshake(asio::ssl::context& server_ctx, asio::ssl::context& client_ctx,
                  const std::string& server_name = "localhost") {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor already listens when the coroutines
    // start, so the client may connect before the server reaches its accept.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto endpoint = acceptor.local_endpoint();
    Outcome out;
    // Both coroutines use this function's locals by reference, which works because io.run_for()
    // below drives them before the function returns.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
            if (ec) {
                out.server = ec;
                co_return;
            }
            asio::ssl::stream<tcp::socket> stream(std::move(socket), server_ctx);
            auto [hs] =
                co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
            out.server = hs;
            if (!hs) {
                // SSL_get1_peer_certificate hands over a reference that has to be freed. X509_free
                // accepts null, so the case without a client certificate needs no branch.
                X509* peer = SSL_get1_peer_certificate(stream.native_handle());
                out.server_saw_client_certificate = peer != nullptr;
                X509_free(peer);
                // Wait for the client to close, so that it learns of a late refusal.
                char byte;
                co_await stream.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
            }
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::ssl::stream<tcp::socket> stream(io, client_ctx);
            auto [ec] = co_await stream.next_layer().async_connect(endpoint, tuple_awaitable);
            if (ec) {
                out.client = ec;
                co_return;
            }
            // The name travels in the client's first message, so it must be set before the
            // handshake starts.
            SSL_set_tlsext_host_name(stream.native_handle(), server_name.c_str());
            auto [hs] =
                co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
            // In TLS 1.3 the client finishes before the server has judged the client certificate,
            // so success here does not tell what the server decided; its own code is kept apart.
            out.client = hs;
            if (!hs) {
                const unsigned char* alpn = nullptr;
                unsigned int length = 0;
                SSL_get0_alpn_selected(stream.native_handle(), &alpn, &length);
                // The protocol name has no terminating zero, so the length must go with it.
                out.alpn.assign(reinterpret_cast<const char*>(alpn), length);
                out.version = SSL_version(stream.native_handle());
            }
            // Closing the socket ends the server's one-byte read, or its handshake if the client
            // refused. Without it the server coroutine would keep waiting.
            stream.next_layer().close();
        },
        asio::detached);
    // Returns as soon as both coroutines are done; the 20 seconds only bound a handshake that
    // hangs.
    io.run_for(20s);
    return out;
}

TEST(PinnedVerifier, HandshakeTable) {
    const auto& p = pki();
    // Two leaves from the right CA that do not name the host dialled: one names another host, the
    // other only an address.
    testing::CertOptions other_names;
    other_names.common_name = "elsewhere";
    other_names.dns_names = {"elsewhere.example"};
    const TestCert named_elsewhere = testing::issue_cert(p.ca, other_names);
    testing::CertOptions ip_only;
    ip_only.common_name = "ip only";
    ip_only.ip_addresses = {"10.9.8.7"};
    const TestCert address_only = testing::issue_cert(p.ca, ip_only);

    struct Case {
        const char* name;
        const TestCert* leaf;
        testing::ServerOptions server;
        bool ok;
    };
    // The middle brace lists certificates in this order: protocol limit (0 for none), a CA, then
    // those sent behind the leaf. The two rows with wrong names must succeed, because the
    // configuration trusts the pinned CA and not the name.
    const Case cases[] = {
        {"issued by the pinned CA", &p.server, {0, &p.ca, {}}, true},
        {"issued by another CA", &p.foreign, {0, &p.ca, {}}, false},
        {"chain through an intermediate", &p.via_intermediate, {0, &p.ca, {&p.intermediate}}, true},
        {"intermediate not sent", &p.via_intermediate, {0, &p.ca, {}}, false},
        {"TLS 1.2 only server", &p.server, {TLS1_2_VERSION, &p.ca, {}}, false},
        {"names another host", &named_elsewhere, {0, &p.ca, {}}, true},
        {"names only an address", &address_only, {0, &p.ca, {}}, true},
        {"expired", &p.expired, {0, &p.ca, {}}, false},
    };
    auto config = machine_client_config(p.ca.cert_pem, p.client.cert_pem, p.client.key_pem);
    ASSERT_TRUE(config) << config.error();
    for (const auto& c : cases) {
        asio::ssl::context server_ctx(testing::server_ssl_ctx(*c.leaf, c.server));
        const Outcome out = handshake(server_ctx, **config);
        // An error code is true when it holds an error, so the negation reads as "the client
        // accepted".
        EXPECT_EQ(!out.client, c.ok) << c.name << ": " << out.client.message();
        if (c.ok) {
            EXPECT_FALSE(out.server) << c.name << ": " << out.server.message();
            EXPECT_TRUE(out.server_saw_client_certificate) << c.name;
            EXPECT_EQ(out.alpn, "http/1.1") << c.name;
            EXPECT_EQ(out.version, TLS1_3_VERSION) << c.name;
        } else {
            // A refused handshake is an Io error that wraps the TLS library's error.
            EXPECT_EQ(pairing_error_code(PairingError::io(out.client)), PairFailureKind::tls)
                << c.name << ": " << out.client.message();
        }
    }
}

TEST(PinnedVerifier, ServerNameDoesNotMatter) {
    const auto& p = pki();
    // The configuration is built from a stored record this time. The name sent below matches
    // neither the record's host nor the certificate's names, and the handshake still has to pass.
    const MachineRecord machine{
        "id", "box", "127.0.0.1", 1, p.ca.cert_pem, p.client.cert_pem, p.client.key_pem};
    auto config = machine_client_config(machine);
    ASSERT_TRUE(config);
    asio::ssl::context server_ctx(testing::server_ssl_ctx(p.server, {0, &p.ca, {}}));
    const Outcome out = handshake(server_ctx, **config, "not-the-name.example");
    EXPECT_FALSE(out.client) << out.client.message();
}

TEST(CapturingVerifier, AcceptsAnyServerAndKeepsTheLastChain) {
    const auto& p = pki();
    auto verifier = new_capturing_verifier();
    // Before the first handshake there is no chain at all, which is different from an empty one.
    EXPECT_FALSE(captured_chain(*verifier));
    // The configuration and the test share one verifier object; that is how a chain seen inside
    // the handshake can be read afterwards.
    auto config = tls_client_config(verifier);
    ASSERT_TRUE(config);

    asio::ssl::context first(testing::server_ssl_ctx(p.server, {0, nullptr, {&p.ca}}));
    EXPECT_FALSE(handshake(first, **config).client);
    auto chain = captured_chain(*verifier);
    ASSERT_TRUE(chain);
    // The leaf comes first, then the rest as the server sent it; check_presented_ca relies on that
    // order.
    EXPECT_EQ(*chain, (CertificateChain{testing::der_of(p.server), testing::der_of(p.ca)}));
    // Accepting the server settled nothing about trust. That is decided here, by comparing the
    // captured CA with a known fingerprint and checking the leaf against it.
    EXPECT_TRUE(check_presented_ca(*chain, cert_fingerprint(testing::der_of(p.ca)), now()));

    // This server sends only its leaf, so a result of one certificate shows that the new chain
    // replaced the earlier two and was not added to them.
    asio::ssl::context second(testing::server_ssl_ctx(p.foreign));
    EXPECT_FALSE(handshake(second, **config).client);
    chain = captured_chain(*verifier);
    ASSERT_TRUE(chain);
    EXPECT_EQ(*chain, CertificateChain{testing::der_of(p.foreign)});

    // Accepting any certificate does not loosen the protocol version: a server limited to TLS 1.2
    // is still refused.
    asio::ssl::context old(testing::server_ssl_ctx(p.server, {TLS1_2_VERSION, nullptr, {}}));
    EXPECT_TRUE(handshake(old, **config).client);
}

TEST(ProbeVerifier, AcceptsAnyTls13Server) {
    const auto& p = pki();
    auto config = tls_client_config(std::make_shared<ProbeVerifier>());
    ASSERT_TRUE(config);
    // The leaf comes from a CA the client was never given, and the probe accepts it all the same.
    asio::ssl::context server_ctx(testing::server_ssl_ctx(p.foreign));
    EXPECT_FALSE(handshake(server_ctx, **config).client);
    asio::ssl::context old(testing::server_ssl_ctx(p.foreign, {TLS1_2_VERSION, nullptr, {}}));
    EXPECT_TRUE(handshake(old, **config).client);
}

TEST(PairingErrorIo, RefusedConnectionIsRefused) {
    asio::io_context io;
    tcp::endpoint closed;
    {
        // The probe borrows a free port and gives it back at the end of the scope, leaving an
        // address where nothing listens, so that connecting is refused at once.
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        closed = probe.local_endpoint();
    }
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(closed, ec);
    ASSERT_TRUE(ec);
    const auto error = PairingError::io(ec);
    // The same io() wrapper gives the kind "tls" for a failed handshake and "refused" here, so the
    // kind follows from the error code inside.
    EXPECT_EQ(pair_failure_kind_word(pairing_error_code(error)), "refused");
    EXPECT_EQ(format_pairing_error(error), "io error: " + ec.message());
}

}  // namespace
}  // namespace tarvo::conn
