/*
 * Exercises pairing and enrolment with a daemon in three layers. Pure helpers come first (address
 * check, request encoding, response parsing, fingerprints), then the checks on a daemon's reply
 * with hand-built certificates, then pair_machine and enrol_machine against a PairPeer on
 * loopback. A shared set of test CAs supplies the certificates. Command tests start from
 * daemon_options, change one setting and compare the resulting kind or text, the requests the peer
 * saw and what reached the store. Successful runs reload the store from disk and open a mutual TLS
 * connection with the saved record.
 */
#include "pairing.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gate_test_peer.hpp"
#include "machines_state.hpp"
#include "pair_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_certs.hpp"

namespace tarvo::conn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::PairPeer;
using testing::PeerMode;
using testing::PeerOptions;
using testing::TempDir;
using testing::TestCert;
// With this token co_await hands back the error code as a tuple element instead of throwing, so a
// failed handshake is an ordinary value to test.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
using Err = PairingError;

using testing::run;

// The initialisers run in declaration order, so both CAs must stay above the server certificates
// that they sign.
struct Pki {
    TestCert ca = testing::make_ca("machine ca");
    TestCert other_ca = testing::make_ca("other ca");
    TestCert server = testing::issue_server_cert(ca);
    TestCert foreign_server = testing::issue_server_cert(other_ca);
};
// Built at the first call and kept until the program ends, so all tests share the same
// certificates. PeerOptions hold pointers into this object, which is why it must not be a
// temporary or be rebuilt for each test.
const Pki& pki() {
    static const Pki p;
    return p;
}

// Hashes the DER form, so the result can be compared directly with a view's ca_fingerprint or with
// a fingerprint taken from a link.
std::string fp(const TestCert& cert) { return cert_fingerprint(testing::der_of(cert)); }

// A daemon that serves its leaf and its CA, signs with that CA and returns it.
PeerOptions daemon_options() {
    // The options returned below point into the static set and therefore stay valid after this
    // function returns.
    const auto& p = pki();
    PeerOptions o;
    o.serving = &p.server;
    o.serving_chain = {&p.ca};
    o.signer = &p.ca;
    o.returned_ca_pem = p.ca.cert_pem;
    return o;
}

// Written by the event sink and read by the test; the mutex must be held for either access to
// payloads.
struct Events {
    std::mutex mutex;
    std::vector<std::string> payloads;
};

// The directory is declared before the state because the state is built from its path; members are
// destroyed in reverse order, so the directory also goes last.
struct Fixture {
    TempDir dir;
    std::shared_ptr<MachinesState> state = build_machines_state(dir.path());
    std::shared_ptr<Events> events = std::make_shared<Events>();
    Fixture() {
        // The lambda captures its own copy of the shared pointer rather than the fixture, so the
        // sink still has a live target if the state outlives the fixture. The ordered JSON type
        // keeps the members in sequence, which lets tests compare whole payload strings.
        state->set_event_sink([events = events](std::string_view name, const nlohmann::ordered_json& p) {
            std::lock_guard lock(events->mutex);
            events->payloads.push_back(std::string(name) + " " + p.dump());
        });
    }
    // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
    std::vector<std::string> sent() {
        std::lock_guard lock(events->mutex);
        return events->payloads;
    }
    // Reads the live store through its own access function and waits for the answer. Failure tests
    // use it to show that nothing was added.
    std::size_t stored() {
        return run(state->store.with([](MachineStore& s) { return s.machines.size(); }));
    }
};

// Without a third argument no fingerprint is expected, as when pairing without a link. The code is
// fixed at 123456, so the wrong-code case changes the peer's side instead.
PairMachineArgs pair_args(std::uint16_t port, std::optional<std::string> expected = std::nullopt) {
    return PairMachineArgs{"127.0.0.1", port, "123456", "Laptop", "build box", std::move(expected)};
}

// Returns a reference into the given result, which must outlive its use. For a success or a plain
// text failure it returns a static placeholder, so that a reference can be returned in every case.
const PairingError& pairing_error(const std::expected<MachineView, PairCommandFailure>& r) {
    static const PairingError none = Err::Store{"the command succeeded or failed with a text"};
    if (r) return none;
    if (const auto* e = std::get_if<PairingError>(&r.error())) return *e;
    return none;
}

// Folds the three outcomes into one string for comparison. The "text: " prefix keeps a plain text
// failure from being mistaken for a rejection kind.
std::string kind_of(const std::expected<MachineView, PairCommandFailure>& r) {
    if (r) return "ok";
    if (const auto* text = std::get_if<std::string>(&r.error())) return "text: " + *text;
    return pair_rejection(pairing_error(r)).kind;
}

// Gives the message instead of the kind, and leaves text failures without a prefix.
std::string display_of(const std::expected<MachineView, PairCommandFailure>& r) {
    if (r) return "ok";
    if (const auto* text = std::get_if<std::string>(&r.error())) return *text;
    return format_pairing_error(pairing_error(r));
}

// A TLS server that demands a client certificate from `ca`; answers whether a handshake
// made with the stored machine's configuration succeeded on both sides.
bool mutual_tls_works(const MachineRecord& record, const TestCert& ca, const TestCert& leaf) {
    auto config = machine_client_config(record);
    if (!config) return false;
    asio::io_context io;
    asio::ssl::context server_ctx(testing::server_ssl_ctx(leaf, {0, &ca, {}}));
    // Port 0 lets the system pick a free port, which the client reads back from the acceptor. The
    // constructor already binds and listens, so the client can connect whichever coroutine runs
    // first.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    bool server_ok = false;
    bool client_ok = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (ec) co_return;
        asio::ssl::stream<tcp::socket> stream(std::move(socket), server_ctx);
        auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
        // This call returns an owned reference that has to be freed; X509_free accepts null, so
        // the failed handshake needs no branch of its own.
        X509* peer = hs ? nullptr : SSL_get1_peer_certificate(stream.native_handle());
        server_ok = peer != nullptr;
        X509_free(peer);
        char byte;
        // Keeps the server's stream open until the client shuts down or closes; the result of the
        // read does not matter.
        co_await stream.async_read_some(asio::buffer(&byte, 1), tuple_awaitable);
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        tcp::socket socket(io);
        auto [ec] = co_await socket.async_connect(acceptor.local_endpoint(), tuple_awaitable);
        if (ec) co_return;
        asio::ssl::stream<tcp::socket> stream(std::move(socket), **config);
        auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
        // Under TLS 1.3 the client can finish its handshake before the server has judged the
        // client certificate, so this flag alone does not prove acceptance.
        client_ok = !hs;
        // TLS 1.3 delivers a refused client certificate after the handshake: read once.
        if (!hs) co_await stream.async_shutdown(tuple_awaitable);
    }, asio::detached);
    // Returns once both coroutines have ended. They capture locals by reference, so the run has to
    // finish inside this function.
    io.run();
    // Both flags are needed: the server's shows that the client certificate was accepted, the
    // client's that the stored CA accepted the server.
    return server_ok && client_ok;
}

// ---- pure parts --------------------------------------------------------------------------

TEST(PairTarget, Checks) {
    // The length limit counts bytes, not characters: 127 letters of two UTF-8 bytes each make 254
    // bytes, one over the limit of 253. The whitespace and control rows include the UTF-8 forms of
    // U+00A0 and U+0085, so a check of ASCII characters alone would not pass the table.
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string expected;  // "" for ok
    } cases[] = {
        {"", 9701, "the host is empty"},
        {std::string(253, 'a'), 9701, ""},
        {std::string(254, 'a'), 9701, "the host is longer than 253 characters"},
        {[] { std::string s; for (int i = 0; i < 127; ++i) s += "\xc3\xa9"; return s; }(), 9701,
         "the host is longer than 253 characters"},
        {"box ", 9701, "the host contains whitespace or control characters"},
        {"box\t1", 9701, "the host contains whitespace or control characters"},
        {"box\xc2\xa0", 9701, "the host contains whitespace or control characters"},
        {"box\x7f", 9701, "the host contains whitespace or control characters"},
        {"box\xc2\x85", 9701, "the host contains whitespace or control characters"},
        {"b%x", 9701, ""},
        {"box", 0, "the port must be between 1 and 65535"},
        {"box", 65535, ""},
    };
    for (const auto& c : cases) {
        auto r = check_pair_target(c.host, c.port);
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << c.host;
        } else {
            // Must be an ASSERT, because the next line reads the error, which does not exist in a
            // successful result.
            ASSERT_FALSE(r) << c.host;
            EXPECT_EQ(format_pairing_error(r.error()), "invalid address: " + c.expected);
        }
    }
    // The percent sign passes the address check above, yet the name used for the server falls back
    // to a fixed one.
    EXPECT_EQ(daemon_server_name("b%x"), "tarvo-daemon");
}

TEST(PairRequest, BodyKeepsItsMemberOrderAndLeavesOutWhatEnrolmentDoesNotSend) {
    auto pairing = encode_pair_request("CSR\n", "sha256:ab", "12 34", "Lap\"top");
    ASSERT_TRUE(pairing);
    // Compared as text, since parsing the body first would hide a change in member order or
    // escaping.
    EXPECT_EQ(*pairing,
              R"({"code":"12 34","device_name":"Lap\"top","csr":"CSR\n","enroll":{"key":"sha256:ab"}})");
    // An absent code or device name drops the member altogether; it is not written as null or as
    // an empty string.
    auto enrolment = encode_pair_request("CSR", "sha256:ab", std::nullopt, std::nullopt);
    ASSERT_TRUE(enrolment);
    EXPECT_EQ(*enrolment, R"({"csr":"CSR","enroll":{"key":"sha256:ab"}})");
    auto utf8 = encode_pair_request("C", "k", "c", "Pöro");
    EXPECT_EQ(*utf8, "{\"code\":\"c\",\"device_name\":\"P\xc3\xb6ro\",\"csr\":\"C\",\"enroll\":{\"key\":\"k\"}}");
}

TEST(PairRequest, WireFormat) {
    // The whole request is compared byte for byte. Content-Length is 2 here because the body "{}"
    // has two bytes.
    EXPECT_EQ(pair_request_bytes("box.tail", 9701, "{}"),
              "POST /pair/request HTTP/1.1\r\nHost: box.tail:9701\r\n"
              "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // An IPv6 literal is bracketed so that the port stays apart.
    EXPECT_TRUE(pair_request_bytes("fd7a::1", 9701, "").find("\r\nHost: [fd7a::1]:9701\r\n") !=
                std::string::npos);
    EXPECT_TRUE(pair_request_bytes("10.0.0.1", 1, "").find("\r\nHost: 10.0.0.1:1\r\n") !=
                std::string::npos);
}

TEST(PairRawResponse, Table) {
    // The rows fix how lenient the parser is. Only CR LF CR LF ends the headers, extra spaces and
    // a plus sign before the status are accepted, and 2000000 or 2x0 is a bad status line. Bytes
    // that are not UTF-8 are an error in the headers but become U+FFFD in the body, so a lone ff
    // byte comes back as ef bf bd.
    struct Case {
        std::string raw;
        std::string expected;  // "status|body" or the error text
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "403|"},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n{\"a\":1}", "200|{\"a\":1}"},
        {"HTTP/1.1 +200 OK\r\n\r\nb", "200|b"},
        {"HTTP/1.1   200\r\n\r\n", "200|"},
        {"HTTP/1.1 200 OK\n\n{}", "invalid pairing response: no header terminator in the response"},
        {"abc", "invalid pairing response: no header terminator in the response"},
        {"\r\n\r\n", "invalid pairing response: empty response"},
        {"HTTP/1.1 \xff\r\n\r\n", "invalid pairing response: headers are not UTF-8"},
        {"HTTP/1.1 2000000 OK\r\n\r\n", "invalid pairing response: bad status line: HTTP/1.1 2000000 OK"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "invalid pairing response: bad status line: HTTP/1.1 2x0 OK"},
        {"HTTP/1.1\r\n\r\n", "invalid pairing response: bad status line: HTTP/1.1"},
        {"HTTP/1.1 200 OK\r\n\r\n\xff", "200|\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        auto r = parse_pair_raw_response(c.raw);
        // Joins status and body, or takes the error text, so that a single expected column covers
        // both outcomes.
        const std::string got =
            r ? std::to_string(r->first) + "|" + r->second : format_pairing_error(r.error());
        EXPECT_EQ(got, c.expected) << c.raw;
    }
}

TEST(PairResponseBody, Table) {
    // Unknown members, even nested ones, and trailing whitespace are tolerated.
    auto ok = parse_pair_response(R"({"device_cert":"D","ca_cert":"C","extra":[1,{"x":null}]} )");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->device_cert, "D");
    EXPECT_EQ(ok->ca_cert, "C");
    // In order: a missing member, a duplicate member, a wrong type, a second value after the
    // object, and a top-level array. The missing member has to stay first, because the last check
    // of this test picks it by index.
    const char* failing[] = {
        R"({"device_cert":"D"})",
        R"({"device_cert":"D","ca_cert":"C","ca_cert":"C"})",
        R"({"device_cert":1,"ca_cert":"C"})",
        R"({"device_cert":"D","ca_cert":"C"} {})",
        R"([])",
    };
    for (const char* body : failing) {
        auto r = parse_pair_response(body);
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(format_pairing_error(r.error()).starts_with(
            "invalid pairing response: body is not the expected JSON: "))
            << format_pairing_error(r.error());
    }
    EXPECT_NE(format_pairing_error(parse_pair_response(failing[0]).error()).find("missing field `ca_cert`"),
              std::string::npos);
}

TEST(Fingerprints, LinkIsNormalisedAndPinnedIsExact) {
    const std::string good = "sha256:" + std::string(64, 'a');
    // A link's fingerprint may carry surrounding blanks and capitals; parsing trims and lowercases
    // it. The pinned form below rejects the same string.
    const std::string upper = "  SHA256:" + std::string(64, 'A') + "\t";
    auto link = parse_link_ca_fingerprint(upper);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, good);
    EXPECT_TRUE(is_pinned_ca_fingerprint(good));
    EXPECT_FALSE(is_pinned_ca_fingerprint(upper));
    EXPECT_FALSE(is_pinned_ca_fingerprint(" " + good));
    EXPECT_FALSE(is_pinned_ca_fingerprint("sha256:" + std::string(63, 'a')));
    // The refused value is quoted in the message with its own quotation mark escaped, so the
    // reader can see where the input ends.
    auto bad = parse_link_ca_fingerprint("sha256:\"x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(format_pairing_error(bad.error()),
              "certificate error: the pairing link's CA fingerprint \"sha256:\\\"x\" is not sha256: "
              "and 64 hex characters");
}

// ---- reply checks ------------------------------------------------------------------------

struct Reply {
    // Each Reply generates its own key, so a certificate issued for one does not fit another.
    EnrolmentKey key = *generate_enrolment_key();
    PairResponse response;
    CertificateChain presented;
};

// Builds a reply that passes the checks: the device certificate answers a request made with the
// reply's own key, and the presented chain is the leaf followed by its CA. Failure cases start
// from this and break one part.
Reply sound_reply() {
    const auto& p = pki();
    Reply r;
    r.response.ca_cert = p.ca.cert_pem;
    r.response.device_cert = testing::sign_request(p.ca, *enrolment_csr(r.key, "Laptop"));
    r.presented = {testing::der_of(p.server), testing::der_of(p.ca)};
    return r;
}

TEST(ReplyChecks, SoundReplyGivesTheOutcome) {
    Reply r = sound_reply();
    auto outcome = check_pairing_reply("box", 9701, r.key, r.response, r.presented, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->host, "box");
    EXPECT_EQ(outcome->port, 9701);
    EXPECT_EQ(outcome->ca_pem, r.response.ca_cert);
    EXPECT_EQ(outcome->cert_pem, r.response.device_cert);
    EXPECT_EQ(outcome->key_pem, r.key.pem);
    // Reads the key back out of the issued certificate, which shows that the stored certificate
    // and the stored private key belong together.
    auto issued = read_pem_certificates(r.response.device_cert);
    EXPECT_EQ(certificate_key_fingerprint(issued->front()), r.key.fingerprint);
}

TEST(ReplyChecks, FailureTable) {
    const auto& p = pki();
    // The bend function changes a sound reply in place, and expected is the CA fingerprint passed
    // to the check, if there is one.
    struct Case {
        std::string name;
        std::function<void(Reply&)> bend;
        std::optional<std::string> expected;
        std::string text;  // the display text starts with it
    };
    const std::string ca_fp = fp(p.ca);
    // The same foreign serving chain gives two different errors: a certificate error when no
    // fingerprint is expected, and a report that the pinned CA is not presented when one is.
    std::vector<Case> cases = {
        {"two CA certificates", [&](Reply& r) { r.response.ca_cert += p.other_ca.cert_pem; }, std::nullopt,
         "certificate error: a machine CA PEM must contain exactly one certificate, found 2"},
        {"empty chain", [](Reply& r) { r.presented.clear(); }, std::nullopt,
         "certificate error: the daemon presented an empty chain"},
        {"foreign serving chain", [&](Reply& r) { r.presented = {testing::der_of(p.foreign_server)}; },
         std::nullopt,
         "certificate error: the daemon's serving certificate does not chain to the CA it returned: "
         "certificate error: "},
        {"foreign serving chain, fingerprint expected",
         [&](Reply& r) { r.presented = {testing::der_of(p.foreign_server)}; }, ca_fp,
         "the machine does not present the pinned CA (expected " + ca_fp +
             ", got a serving chain that does not verify against it (certificate error: "},
        {"two issued", [&](Reply& r) { r.response.device_cert += p.ca.cert_pem; }, std::nullopt,
         "certificate error: expected one issued certificate, found 2"},
        {"no issued", [&](Reply& r) { r.response.device_cert = "nothing"; }, std::nullopt,
         "certificate error: PEM contained no certificate"},
        {"another key",
         [&](Reply& r) {
             // The last argument has the certificate issued for a different key, while the signer
             // and the chain remain right.
             r.response.device_cert = testing::sign_request(p.ca, *enrolment_csr(r.key, "L"), true);
         },
         std::nullopt,
         "certificate error: the issued certificate is for a different key than this device's enrolment key"},
        {"expired",
         [&](Reply& r) {
             // Both offsets are negative, so the validity period is already over. Key and signer
             // still match, which leaves the dates as the only reason to fail.
             r.response.device_cert = testing::sign_request(p.ca, *enrolment_csr(r.key, "L"), false, -30, -1);
         },
         std::nullopt, "certificate error: the issued certificate does not verify against the returned CA: "},
        {"issued by another CA",
         [&](Reply& r) {
             // The request is made with the right key, so the key comparison passes and only the
             // verification against the returned CA can fail.
             r.response.device_cert = testing::sign_request(p.other_ca, *enrolment_csr(r.key, "L"));
         },
         std::nullopt, "certificate error: the issued certificate does not verify against the returned CA: "},
    };
    for (const auto& c : cases) {
        // A fresh reply for each case, so that one bend does not carry over into the next.
        Reply r = sound_reply();
        c.bend(r);
        auto outcome = check_pairing_reply("box", 9701, r.key, r.response, r.presented, c.expected);
        ASSERT_FALSE(outcome) << c.name;
        // Compares only the start, because several messages go on with the reason given by
        // certificate verification.
        EXPECT_TRUE(format_pairing_error(outcome.error()).starts_with(c.text))
            << c.name << ": " << format_pairing_error(outcome.error());
    }
}

TEST(ReplyChecks, ReturnedCaAgainstTheExpectedFingerprint) {
    const auto& p = pki();
    EXPECT_TRUE(check_returned_ca(p.ca.cert_pem, fp(p.ca)));
    // The certificate is unchanged and only the expectation differs, which shows that expected
    // holds the fingerprint asked for and got the one actually computed.
    auto other = check_returned_ca(p.ca.cert_pem, fp(p.other_ca));
    ASSERT_FALSE(other);
    const auto* mismatch = other.error().get_if<Err::CaMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->expected, fp(p.other_ca));
    EXPECT_EQ(mismatch->got, fp(p.ca));
}

TEST(ReplyChecks, KeyFingerprintWalksVersionOneCertificates) {
    // A version 1 certificate has no [0] version element.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // OpenSSL stores the version as one less than its name, so 0 means version 1.
    X509_set_version(cert, 0);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    // Starting from null makes i2d_X509 allocate the buffer. It must be released with OPENSSL_free
    // and the pointer set back to null before the next i2d call, which would otherwise write into
    // freed memory.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    Certificate c(der, der + n);
    OPENSSL_free(der);
    der = nullptr;
    n = i2d_PUBKEY(key, &der);
    std::vector<unsigned char> spki(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    // The expected value is the hash of the public key structure encoded separately, so it does
    // not depend on the code that walks the certificate.
    EXPECT_EQ(certificate_key_fingerprint(c), "sha256:" + sha256_hex(spki));
    // The header announces five bytes of content but only one follows; truncated input must give
    // nullopt instead of reading past the end.
    EXPECT_EQ(certificate_key_fingerprint(Certificate{0x30, 0x05, 0x30}), std::nullopt);
    EXPECT_EQ(certificate_key_fingerprint(Certificate{}), std::nullopt);
}

// ---- the commands against a real peer ----------------------------------------------------

TEST(PairMachine, StoresAMachineThatConnectsOverMutualTls) {
    Fixture f;
    PairPeer peer(daemon_options());
    auto result = run(pair_machine(*f.state, pair_args(peer.port())));
    ASSERT_TRUE(result) << display_of(result);
    EXPECT_EQ(result->name, "build box");
    EXPECT_EQ(result->host, "127.0.0.1");
    EXPECT_EQ(result->port, peer.port());
    EXPECT_EQ(result->ca_fingerprint, fp(pki().ca));
    // The comparison covers the whole list, so a second event would fail the test as well.
    EXPECT_EQ(f.sent(), std::vector<std::string>{
                            "machine-state {\"id\":\"" + result->id + "\",\"state\":\"disconnected\"}"});

    // What the daemon saw.
    EXPECT_EQ(peer.log().requests, 1);
    EXPECT_TRUE(peer.log().last_head.starts_with("POST /pair/request HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(peer.port()) + "\r\n"));
    const auto body = nlohmann::json::parse(peer.log().last_body);
    EXPECT_EQ(body["code"], "123456");
    EXPECT_EQ(body["device_name"], "Laptop");
    // Loads the key from the same state after pairing; equal fingerprints show that the request
    // used the kept enrolment key and not one made for this pairing.
    auto key = run(load_enrolment_key(*f.state));
    ASSERT_TRUE(key);
    EXPECT_EQ(body["enroll"]["key"], key->fingerprint);

    // The stored record, reloaded from the file as the next start would.
    MachineStore reloaded = load_machine_store(f.dir.path());
    ASSERT_EQ(reloaded.machines.size(), 1u);
    const MachineRecord& record = reloaded.machines.front();
    EXPECT_EQ(record.id, result->id);
    EXPECT_EQ(record.key_pem, key->pem);
    EXPECT_EQ(record.ca_pem, pki().ca.cert_pem);
    EXPECT_TRUE(mutual_tls_works(record, pki().ca, pki().server));
    // The check itself tells a refused client certificate apart.
    EXPECT_FALSE(mutual_tls_works(record, pki().other_ca, pki().server));
}

TEST(PairMachine, LinkFingerprintWithSpacesAndCapitalsProceeds) {
    Fixture f;
    PairPeer peer(daemon_options());
    std::string link = fp(pki().ca);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : link) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto result = run(pair_machine(*f.state, pair_args(peer.port(), "  " + link + " ")));
    ASSERT_TRUE(result) << display_of(result);
    EXPECT_EQ(result->ca_fingerprint, fp(pki().ca));
}

TEST(PairMachine, FailureKinds) {
    const auto& p = pki();
    struct Case {
        std::string name;
        std::function<void(PeerOptions&)> bend;
        std::optional<std::string> expected;
        std::string kind;
        std::string display;    // the display text starts with it
        // Zero marks the cases where the expected CA is already missing during the handshake: the
        // command stops before it sends the request, so the daemon never receives the code.
        int requests_seen = 1;  // requests the peer read
    };
    // Where the fingerprint can be checked against the served chain, a mismatch ends the exchange
    // early; a wrong CA in the answer itself is found only after the request was read. The
    // oversized reply has 19 header bytes and 262,200 body bytes, 262,219 in all, which is over
    // the limit of 262,144.
    std::vector<Case> cases = {
        {"wrong code", [](PeerOptions& o) { o.code = "other"; }, std::nullopt, "code_refused",
         "pairing rejected by the daemon (HTTP 403)"},
        {"201 is no success", [](PeerOptions& o) { o.status = 201; }, std::nullopt, "unknown",
         "pairing rejected by the daemon (HTTP 201)"},
        {"CA mismatch", [](PeerOptions&) {}, fp(p.other_ca), "ca_mismatch",
         "the machine does not present the pinned CA (expected " + fp(p.other_ca), 0},
        {"CA not served", [](PeerOptions& o) { o.serving_chain.clear(); }, fp(p.ca), "ca_not_served",
         "the machine serves no CA to check the pairing link's fingerprint against", 0},
        {"returned CA is not the linked one",
         [&](PeerOptions& o) { o.returned_ca_pem = p.other_ca.cert_pem; }, fp(p.ca), "ca_mismatch",
         "the machine does not present the pinned CA (expected " + fp(p.ca) + ", got " + fp(p.other_ca)},
        {"issued certificate not from the CA", [&](PeerOptions& o) { o.signer = &p.other_ca; },
         std::nullopt, "certificate",
         "certificate error: the issued certificate does not verify against the returned CA: "},
        {"serving chain from another CA",
         [&](PeerOptions& o) {
             // Leaf and chain move to the other CA together, so the served chain is consistent in
             // itself. It conflicts only with the returned CA, which is still the first one.
             o.serving = &p.foreign_server;
             o.serving_chain = {&p.other_ca};
         },
         std::nullopt, "certificate",
         "certificate error: the daemon's serving certificate does not chain to the CA it returned: "},
        {"issued for another key", [](PeerOptions& o) { o.issue_for_another_key = true; }, std::nullopt,
         "certificate", "certificate error: the issued certificate is for a different key"},
        {"closed without answering", [](PeerOptions& o) { o.mode = PeerMode::close_without_answer; },
         std::nullopt, "unknown", "io error: the machine closed the connection without answering"},
        {"not JSON", [](PeerOptions& o) { o.raw_reply = "HTTP/1.1 200 OK\r\n\r\nnope"; }, std::nullopt,
         "unknown", "invalid pairing response: body is not the expected JSON: "},
        {"too large",
         [](PeerOptions& o) { o.raw_reply = "HTTP/1.1 200 OK\r\n\r\n" + std::string(262'200, 'x'); },
         std::nullopt, "unknown", "invalid pairing response: response too large"},
    };
    for (const auto& c : cases) {
        // Store, events and peer are new for each case, so the counts below belong to this case
        // alone.
        Fixture f;
        PeerOptions options = daemon_options();
        c.bend(options);
        PairPeer peer(options);
        auto result = run(pair_machine(*f.state, pair_args(peer.port(), c.expected)));
        EXPECT_EQ(kind_of(result), c.kind) << c.name << ": " << display_of(result);
        EXPECT_TRUE(display_of(result).starts_with(c.display)) << c.name << ": " << display_of(result);
        EXPECT_EQ(peer.log().requests, c.requests_seen) << c.name;
        // A failed pairing must leave neither a machine in the store nor an event behind.
        EXPECT_EQ(f.stored(), 0u) << c.name;
        EXPECT_TRUE(f.sent().empty()) << c.name;
    }
}

TEST(PairMachine, ExactlyTheLargestResponseIsRead) {
    Fixture f;
    PeerOptions options = daemon_options();
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The head takes 19 bytes, so the body is filled with 262,125 spaces and the response ends
    // exactly on the limit. An off-by-one in the size check would show up as "response too large"
    // instead of a JSON error.
    options.raw_reply = head + std::string(max_pair_response_bytes - head.size(), ' ');
    PairPeer peer(options);
    auto result = run(pair_machine(*f.state, pair_args(peer.port())));
    // All 262,144 bytes were taken: the body (spaces only) is then no JSON object.
    EXPECT_TRUE(display_of(result).starts_with("invalid pairing response: body is not the expected JSON: "))
        << display_of(result);
}

TEST(PairMachine, RefusedConnection) {
    Fixture f;
    auto result = run(pair_machine(*f.state, pair_args(testing::closed_port())));
    EXPECT_EQ(kind_of(result), "refused");
    // Only the prefix is compared, as the rest of the text comes from the operating system.
    EXPECT_TRUE(display_of(result).starts_with("io error: ")) << display_of(result);
}

TEST(PairMachine, HandshakeAndExchangeLimits) {
    {
        Fixture f;
        PeerOptions options = daemon_options();
        options.mode = PeerMode::hold_before_handshake;
        PairPeer peer(options);
        // The first limit covers the handshake, the second the pairing as a whole. The one under
        // test is kept far below the other, so it is clear which of them fired.
        auto result = run(pair_machine(*f.state, pair_args(peer.port()), PairLimits{300ms, 5s}));
        EXPECT_EQ(kind_of(result), "timeout");
        EXPECT_EQ(display_of(result), "timed out: the TLS handshake with 127.0.0.1:" +
                                          std::to_string(peer.port()) + " took longer than 300ms");
    }
    {
        Fixture f;
        PeerOptions options = daemon_options();
        options.mode = PeerMode::hold_after_request;
        PairPeer peer(options);
        auto result = run(pair_machine(*f.state, pair_args(peer.port()), PairLimits{2s, 700ms}));
        EXPECT_EQ(kind_of(result), "timeout");
        EXPECT_EQ(display_of(result), "timed out: pairing with 127.0.0.1:" + std::to_string(peer.port()) +
                                          " did not complete within 700ms");
        // The daemon had read the request, so this timeout belongs to the wait for the answer and
        // not to the handshake.
        EXPECT_EQ(peer.log().requests, 1);
    }
}

// A daemon that accepts TCP and never answers the handshake: many pairings at once, on a runtime
// of several threads, all answer the handshake limit's timeout.
TEST(PairMachine, ManyPairingsWithAHangingDaemonAllTimeOut) {
    Fixture f;
    testing::TestRuntime rt(4);
    // Nothing ever calls accept. The kernel still completes the TCP connection from the listen
    // queue, so each client gets through connect and then waits in the handshake.
    tcp::acceptor silent(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t port = silent.local_endpoint().port();
    std::vector<std::future<std::expected<MachineView, PairCommandFailure>>> pairings;
    for (int i = 0; i < 16; ++i) {
        // Each pairing has its own strand: its handlers do not overlap, while different pairings
        // can run on different threads.
        pairings.push_back(asio::co_spawn(
            asio::make_strand(rt.io()), pair_machine(*f.state, pair_args(port), PairLimits{500ms, 5s}), asio::use_future));
    }
    for (auto& pairing : pairings) {
        // Blocks the test thread until this pairing is done and rethrows an exception if the
        // coroutine ended with one.
        auto result = pairing.get();
        EXPECT_EQ(kind_of(result), "timeout");
        EXPECT_EQ(display_of(result), "timed out: the TLS handshake with 127.0.0.1:" +
                                          std::to_string(port) + " took longer than 500ms");
    }
    EXPECT_EQ(f.stored(), 0u);
}

// With a machines.json that could not be read, nothing new can be stored: both commands refuse
// with the store's reason before the daemon sees anything (a pairing code is spent only once).
TEST(PairMachine, AnUnavailableStoreRefusesBeforeTheNetwork) {
    // Fixture cannot be used here, because it builds the state at once and the damaged file has to
    // exist before that.
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // state is built.
    std::ofstream(dir.path() / "machines.json") << "{ not json";
    auto state = build_machines_state(dir.path());
    ASSERT_TRUE(state->store_unavailable());
    const std::string reason = "machine store error: machines.json could not be read, so it is "
                               "left untouched and nothing is changed (" +
                               *state->store_unavailable() + ")";
    PeerOptions options = daemon_options();
    PairPeer peer(options);
    auto paired = run(pair_machine(*state, pair_args(peer.port())));
    EXPECT_EQ(kind_of(paired), "text: " + reason);
    auto enrolled = run(enrol_machine(*state, EnrolMachineArgs{"127.0.0.1", peer.port(), fp(pki().ca), "box"}));
    ASSERT_FALSE(enrolled);
    EXPECT_EQ(std::get<std::string>(enrolled.error()), reason);
    // Counts connections rather than requests, so even a bare TCP connect would fail the test.
    EXPECT_EQ(peer.log().connections, 0);
}

TEST(PairMachine, BadArgumentsFailBeforeTheNetwork) {
    Fixture f;
    PairPeer peer(daemon_options());
    auto bad_link = run(pair_machine(*f.state, pair_args(peer.port(), "sha256:zz")));
    EXPECT_EQ(kind_of(bad_link), "certificate");
    auto args = pair_args(peer.port());
    args.host = "box ";
    auto bad_host = run(pair_machine(*f.state, args));
    EXPECT_EQ(kind_of(bad_host), "invalid_address");
    EXPECT_EQ(display_of(bad_host), "invalid address: the host contains whitespace or control characters");
    EXPECT_EQ(peer.log().connections, 0);
}

TEST(PairMachine, BrokenEnrolmentKeyFailsWithItsText) {
    Fixture f;
    // Written after the fixture has built its state, so the test relies on the key file being read
    // when the command runs.
    std::ofstream(f.dir.path() / "enrolment-key.pem") << "broken";
    PairPeer peer(daemon_options());
    auto result = run(pair_machine(*f.state, pair_args(peer.port())));
    ASSERT_FALSE(result);
    EXPECT_TRUE(kind_of(result).starts_with("text: key generation failed: the enrolment key does not parse: "))
        << kind_of(result);
    EXPECT_EQ(peer.log().connections, 0);
}

EnrolMachineArgs enrol_args(std::uint16_t port, std::string host = "127.0.0.1") {
    return EnrolMachineArgs{std::move(host), port, fp(pki().ca), "fleet box"};
}

// Like display_of, but a typed error goes through enrol_rejection, which gives short codes such as
// "no_answer" for some errors and a full message for others.
std::string enrol_text(const std::expected<MachineView, PairCommandFailure>& r) {
    if (r) return "ok";
    if (const auto* text = std::get_if<std::string>(&r.error())) return *text;
    return enrol_rejection(pairing_error(r));
}

TEST(EnrolMachine, PreauthorizedKeyIsEnrolledUnderItsDeviceId) {
    Fixture f;
    // The key must be loaded before the peer is set up, because its fingerprint goes on the peer's
    // list; the command then enrols with that same key.
    auto key = run(load_enrolment_key(*f.state));
    ASSERT_TRUE(key);
    PeerOptions options = daemon_options();
    options.preauthorized_keys = {key->fingerprint};
    PairPeer peer(options);
    auto result = run(enrol_machine(*f.state, enrol_args(peer.port())));
    ASSERT_TRUE(result) << enrol_text(result);
    EXPECT_EQ(result->name, "fleet box");
    const auto body = nlohmann::json::parse(peer.log().last_body);
    EXPECT_FALSE(body.contains("code"));
    EXPECT_FALSE(body.contains("device_name"));
    EXPECT_EQ(body["enroll"]["key"], key->fingerprint);
    MachineStore reloaded = load_machine_store(f.dir.path());
    ASSERT_EQ(reloaded.machines.size(), 1u);
    auto issued = read_pem_certificates(reloaded.machines[0].cert_pem);
    // d2i_X509 moves the pointer it is given past the data it has read, so it gets a local copy.
    const unsigned char* p = issued->front().data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(issued->front().size()));
    char subject[128];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_free(cert);
    // The issued subject shows that the certificate request carried the device id derived from the
    // key, since no device name is sent for enrolment.
    EXPECT_EQ(std::string(subject), "/CN=" + enrolment_device_id(*key));
    EXPECT_TRUE(mutual_tls_works(reloaded.machines[0], pki().ca, pki().server));
    EXPECT_EQ(f.sent().size(), 1u);
}

TEST(EnrolMachine, FailureCodes) {
    // The expected texts separate a failure before the request could be sent, "unreachable", from
    // silence or a closed connection after it, "no_answer".
    struct Case {
        std::string name;
        std::function<void(PeerOptions&)> bend;
        std::string text;  // the rejection text starts with it
    };
    std::vector<Case> cases = {
        {"not preauthorized", [](PeerOptions&) {}, "not_preauthorized"},
        {"no answer", [](PeerOptions& o) { o.mode = PeerMode::hold_after_request; }, "no_answer"},
        {"closed after the request", [](PeerOptions& o) { o.mode = PeerMode::close_without_answer; },
         "no_answer"},
        {"handshake never comes", [](PeerOptions& o) { o.mode = PeerMode::hold_before_handshake; },
         "unreachable"},
        {"another CA is returned",
         [](PeerOptions& o) {
             // Stands for the fixture's own key, which does not exist yet when the table is built;
             // the loop swaps in the real fingerprint.
             o.preauthorized_keys = {"*"};
             o.returned_ca_pem = pki().other_ca.cert_pem;
         },
         "ca_mismatch"},
        {"500", [](PeerOptions& o) { o.raw_reply = "HTTP/1.1 500 Oops\r\n\r\n"; },
         "pairing rejected by the daemon (HTTP 500)"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto key = run(load_enrolment_key(*f.state));
        PeerOptions options = daemon_options();
        c.bend(options);
        if (options.preauthorized_keys == std::vector<std::string>{"*"}) {
            options.preauthorized_keys = {key->fingerprint};
        }
        PairPeer peer(options);
        // Both limits are short because two cases wait until one of them expires: 300ms for the
        // held handshake and 700ms for the held answer.
        auto result = run(enrol_machine(*f.state, enrol_args(peer.port()), PairLimits{300ms, 700ms}));
        EXPECT_TRUE(enrol_text(result).starts_with(c.text)) << c.name << ": " << enrol_text(result);
        EXPECT_EQ(f.stored(), 0u);
    }
    Fixture f;
    EXPECT_EQ(enrol_text(run(enrol_machine(*f.state, enrol_args(testing::closed_port())))), "unreachable");
    // The top-level name "invalid" is reserved and does not resolve, so this covers a failed name
    // lookup next to the refused connection above.
    EXPECT_EQ(enrol_text(run(enrol_machine(*f.state, enrol_args(9701, "no-such-host.invalid")))),
              "unreachable");
}

TEST(EnrolMachine, PinnedFingerprintIsTakenExactly) {
    Fixture f;
    PairPeer peer(daemon_options());
    auto args = enrol_args(peer.port());
    std::string upper = args.ca_fingerprint;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Capitals and a leading space, which a pairing link may have, are refused for a pinned
    // fingerprint, and the message repeats the value exactly as given.
    args.ca_fingerprint = " " + upper;
    auto result = run(enrol_machine(*f.state, args));
    EXPECT_EQ(enrol_text(result), "certificate error: the pinned CA fingerprint \" " + upper +
                                      "\" is not sha256: and 64 lowercase hex characters");
    EXPECT_EQ(peer.log().connections, 0);
}

}  // namespace
}  // namespace tarvo::conn
