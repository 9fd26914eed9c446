// The peek's one-connection endpoint against a real TLS 1.3 peer.
#include "peek.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "loopback_port.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace testing;

// Opens one-connection endpoints in front of a TLS peer in the same process and checks who may use
// them, when their port closes and how failures read. The fixture holds a runtime, a certificate
// set and a peer that serves with it. Tests build a target, run open_peek to its result on the
// runtime, then talk to the returned port over plain loopback sockets with the token in the path.
// Member order matters: the peer's initializer takes the runtime's executor and the certificates,
// and destruction runs in reverse, the runtime last.
struct PeekFixture : ::testing::Test {
    TestRuntime rt{3};
    TestPki pki = make_test_pki();
    TlsPeer peer{rt.executor(), server_context(pki)};

    // The port picks the server and `trust` the certificates the client accepts, so a target can
    // point at a peer whose certificate comes from another set.
    PeekTarget target(std::uint16_t port, const TestPki& trust) {
        return PeekTarget{.host = "127.0.0.1",
                          .port = port,
                          .tls = client_context(trust),
                          .server_name = "127.0.0.1"};
    }
    std::expected<PeekEndpoint, PeekFailure> peek(PeekTarget t, PeekLimits limits = {}) {
        return rt.run(open_peek(std::move(t), limits));
    }
};

TEST_F(PeekFixture, TheFirstConnectionWithTheTokenIsJoinedThenThePortCloses) {
    auto endpoint = peek(target(peer.port(), pki));
    ASSERT_TRUE(endpoint) << endpoint.error().text();
    // The handshake was made before the answer; the server side finishes it a moment later.
    EXPECT_TRUE(eventually([&] { return peer.accepted() > 0; }));
    // The wait above ends at the first connection; this catches a second one already made by the
    // same peek.
    EXPECT_EQ(peer.accepted(), 1);

    // A request without the token gets the refusal and must not use up the one connection: the
    // WebSocket below still joins through the same port.
    auto stranger = connect_loopback(endpoint->port);
    send_all(stranger, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(read_to_end(stranger), gate_refusal);

    beast::websocket::stream<tcp::socket> ws(connect_loopback(endpoint->port));
    // The "/s/" and token prefix is for the gate alone; the peer must see just "/ws/control", as
    // the last check confirms.
    ws.handshake("127.0.0.1", "/s/" + endpoint->token + "/ws/control");
    ws.write(asio::buffer(std::string("hello")));
    beast::flat_buffer reply;
    ws.read(reply);
    EXPECT_EQ(beast::buffers_to_string(reply.data()), "hello");
    EXPECT_TRUE(port_refuses(endpoint->port));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].target, "/ws/control");
}

TEST_F(PeekFixture, TwoPeeksAnswerDifferentPortsAndTokens) {
    auto a = peek(target(peer.port(), pki));
    auto b = peek(target(peer.port(), pki));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->port, b->port);
    EXPECT_NE(a->token, b->token);
    EXPECT_EQ(a->token.size(), 64u);
}

TEST_F(PeekFixture, APeekNobodyUsesClosesItsPortAfterTheWaitLimit) {
    auto endpoint = peek(target(peer.port(), pki), PeekLimits{.wait_for_connection = 200ms});
    ASSERT_TRUE(endpoint);
    // The port closes on a timer in the runtime, not inside the call, so the test polls for it.
    EXPECT_TRUE(eventually([&] { return port_refuses(endpoint->port); }));
}

TEST_F(PeekFixture, FailuresCarryTheirCodes) {
    const testing::RefusingPort refusing;
    const std::uint16_t closed_port = refusing.port();
    TestPki other = make_test_pki();
    TlsPeer impostor(rt.executor(), server_context(other));
    // Accepts TCP through its listen queue and never speaks TLS.
    tcp::acceptor silent(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::uint16_t silent_port = silent.local_endpoint().port();

    struct Case {
        const char* name;
        PeekTarget target;
        std::string prefix;
    };
    // The first two prefixes hold just the failure's code; the timeout's also holds the address
    // and the 1s limit that the loop sets.
    const Case cases[] = {
        {"refused", target(closed_port, pki), "refused: "},
        {"another CA", target(impostor.port(), pki), "certificate-mismatch: "},
        {"stalled handshake", target(silent_port, pki),
         "timeout: connect plus TLS handshake with 127.0.0.1:" + std::to_string(silent_port) +
             " took longer than 1s"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto r = peek(c.target, PeekLimits{.connect_and_handshake = 1s});
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << c.name << ": " << r.error().text();
        // Slack over the 1s limit for a busy machine; a stalled handshake that ignored its limit
        // would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
    }
}

// A daemon that accepts TCP and never answers the handshake: every one of many peeks at once
// rejects as a timeout, never as the failure of the handshake its expiry cut off.
TEST_F(PeekFixture, ManyPeeksOfAHangingDaemonAllRejectAsTimeouts) {
    tcp::acceptor silent(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t port = silent.local_endpoint().port();
    // All 40 are started before the first get(), which blocks; collecting each in the loop that
    // starts it would run them one after another.
    std::vector<std::future<std::expected<PeekEndpoint, PeekFailure>>> peeks;
    for (int i = 0; i < 40; ++i) {
        // Each on a strand of the runtime's, as the commands run, so that they share its threads.
        peeks.push_back(asio::co_spawn(asio::make_strand(rt.io()),
                                       open_peek(target(port, pki), {.connect_and_handshake = 1s}),
                                       asio::use_future));
    }
    const std::string expected =
        "timeout: connect plus TLS handshake with 127.0.0.1:" + std::to_string(port) +
        " took longer than 1s";
    for (auto& peek : peeks) {
        auto r = peek.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), expected);
    }
}

// Whatever way the daemon ends the peek's connection, the page gets every byte and its end.
TEST_F(PeekFixture, EveryEndOfTheDaemonReachesThePage) {
    const std::string reply = end_reply();
    for (const char* how : {"/end/notify", "/end/fin", "/end/reset/half"}) {
        auto endpoint = peek(target(peer.port(), pki));
        ASSERT_TRUE(endpoint) << endpoint.error().text();
        auto s = connect_loopback(endpoint->port);
        send_all(s, "GET /s/" + endpoint->token + how + " HTTP/1.1\r\nHost: h\r\n\r\n");
        // Only the reset case closes its sending side first, so there the daemon's end must still
        // come through a half-closed connection.
        if (std::string_view(how).ends_with("/half")) s.shutdown(tcp::socket::shutdown_send);
        bool ended = false;
        std::string got = read_to_end(s, &ended);
        EXPECT_TRUE(ended) << how;
        // Compared inside EXPECT_TRUE so that a mismatch prints the byte count and not the whole
        // reply.
        EXPECT_TRUE(got == reply) << how << ": " << got.size() << " bytes";
    }
}

}  // namespace
}  // namespace tarvo::conn
