// Name lookups that stall, with the system's getaddrinfo replaced by the one preloaded from
// stall_getaddrinfo.cpp: a lookup of "*.stall.test" waits until the test lets it go. A stalled
// lookup holds up its own call only, and that call ends at its time limit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "../temp_dir.hpp"
#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "machines_state.hpp"
#include "pairing.hpp"
#include "peek.hpp"
#include "resolve.hpp"
#include "splice.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace testing;

// The controls of the preloaded getaddrinfo.
struct StallShim {
    int (*lookups)() = nullptr;
    int (*stalled)() = nullptr;
    void (*wait_for_stalled)(int) = nullptr;
    void (*release)() = nullptr;

    StallShim() {
        lookups = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "tarvo_test_lookups"));
        stalled = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "tarvo_test_stalled_lookups"));
        wait_for_stalled = reinterpret_cast<void (*)(int)>(
            dlsym(RTLD_DEFAULT, "tarvo_test_wait_for_stalled_lookups"));
        release =
            reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tarvo_test_release_stalled_lookups"));
    }
    bool loaded() const { return lookups && stalled && wait_for_stalled && release; }
};

template <class T>
std::future<T> start(TestRuntime& rt, asio::awaitable<T> task) {
    // On a strand of its own, as the commands run.
    return asio::co_spawn(asio::make_strand(rt.io()), std::move(task), asio::use_future);
}

std::string display_of(const std::expected<MachineView, PairCommandFailure>& r) {
    if (r) return "ok";
    if (const auto* text = std::get_if<std::string>(&r.error())) return *text;
    return format_pairing_error(std::get<PairingError>(r.error()));
}

std::string enrol_text(const std::expected<MachineView, PairCommandFailure>& r) {
    if (r) return "ok";
    if (const auto* text = std::get_if<std::string>(&r.error())) return *text;
    return enrol_rejection(std::get<PairingError>(r.error()));
}

TEST(StalledLookup, HoldsUpOnlyItsOwnCallWhichEndsAtItsLimit) {
    StallShim shim;
    ASSERT_TRUE(shim.loaded()) << "run with LD_PRELOAD naming the stall shim (ctest does)";
    TestRuntime rt(2);
    TempDir dir;
    auto state = build_machines_state(dir.path());

    // Address literals are never looked up.
    const int lookups_before = shim.lookups();
    for (const char* literal : {"127.0.0.1", "::1"}) {
        auto resolved = start(rt, resolve_host(literal, 7)).get();
        ASSERT_FALSE(resolved.error) << literal;
        ASSERT_EQ(resolved.endpoints.size(), 1u) << literal;
        EXPECT_EQ(resolved.endpoints[0].address().to_string(), literal);
    }
    EXPECT_EQ(shim.lookups(), lookups_before);

    // A pairing whose lookup stalls answers its connection limit while the lookup still waits.
    auto pairing = start(rt, pair_machine(*state,
                                          PairMachineArgs{"box.stall.test", 9, "123456", "Laptop",
                                                          "box", std::nullopt},
                                          PairLimits{300ms, 5s}));
    shim.wait_for_stalled(1);
    EXPECT_EQ(display_of(pairing.get()),
              "timed out: connecting to box.stall.test:9 took longer than 300ms");

    // So does a peek, meanwhile.
    TestPki pki = make_test_pki();
    auto peek = start(rt, open_peek(PeekTarget{.host = "peek.stall.test",
                                               .port = 9,
                                               .tls = client_context(pki),
                                               .server_name = "peek.stall.test"},
                                    PeekLimits{.connect_and_handshake = 1s}));
    auto peeked = peek.get();
    ASSERT_FALSE(peeked);
    EXPECT_EQ(peeked.error().text(),
              "unreachable: connecting to peek.stall.test:9 took longer than 1s");
    EXPECT_EQ(shim.stalled(), 2) << "both lookups still wait";

    // Other connections go on as if nothing stalled: an enrolment to an address that refuses,
    // and a WebSocket through a splice to a machine known by a name that resolves.
    std::uint16_t closed = [&] {
        auto l = bind_loopback_listener(rt.executor());
        return l->local_endpoint().port();
    }();
    auto enrolment = start(
        rt,
        enrol_machine(
            *state, EnrolMachineArgs{"127.0.0.1", closed, "sha256:" + std::string(64, 'a'), "box"},
            PairLimits{5s, 10s}));
    EXPECT_EQ(enrol_text(enrolment.get()), "unreachable");

    TlsPeer peer(rt.executor(), server_context(pki));
    auto listener = bind_loopback_listener(rt.executor());
    ASSERT_TRUE(listener);
    std::string token = new_gate_token().value();
    auto splice = start_splice(std::move(*listener), token,
                               SpliceSettings{.host = "localhost",
                                              .port = peer.port(),
                                              .tls = client_context(pki),
                                              .server_name = "localhost"});
    ASSERT_TRUE(splice);
    beast::websocket::stream<tcp::socket> ws(connect_loopback(splice->proxy_port));
    ws.handshake("127.0.0.1", "/s/" + token + "/ws/control");
    ws.write(asio::buffer(std::string("through")));
    beast::flat_buffer reply;
    ws.read(reply);
    EXPECT_EQ(beast::buffers_to_string(reply.data()), "through");
    EXPECT_EQ(shim.stalled(), 2) << "the stalled lookups still wait";

    // Their late answers find nobody waiting and are dropped.
    shim.release();
    shim.wait_for_stalled(0);
    EXPECT_EQ(rt.run(state->store.with([](MachineStore& s) { return s.machines.size(); })), 0u);
}

}  // namespace
}  // namespace tarvo::conn
