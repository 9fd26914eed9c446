// The machine commands against a daemon-like TLS peer: connect gives a guarded loopback
// endpoint spliced to the peer, a second connect reuses it, disconnect closes the port,
// remove stops the splice and deletes the record; the events come in order.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <future>
#include <mutex>

#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "loopback_port.hpp"
#include "machine_operations.hpp"
#include "store.hpp"
#include "temp_dir.hpp"

using namespace tarvo::conn;
using namespace tarvo::conn::testing;

namespace {

class MachineOperations : public ::testing::Test {
protected:
    TestRuntime rt{2};
    TestPki pki = make_test_pki();
    TlsPeer peer{rt.executor(), server_context(pki)};
    TempDir dir;
    std::shared_ptr<MachinesState> state = build_machines_state(dir.path());
    std::mutex mutex;
    std::vector<std::string> events;

    void SetUp() override {
        state->set_event_sink([this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload.dump());
        });
    }

    std::string store_machine(std::string key_pem = {}, std::uint16_t port = 0) {
        PairingOutcome outcome{.host = "127.0.0.1",
                               .port = port != 0 ? port : peer.port(),
                               .ca_pem = pki.ca.cert_pem,
                               .cert_pem = pki.client.cert_pem,
                               .key_pem = key_pem.empty() ? pki.client.key_pem : key_pem};
        auto record = new_machine_record("box", outcome);
        EXPECT_TRUE(record.has_value());
        std::string id = record->id;
        auto saved = rt.run(state->store.with([&](MachineStore& s) { return put_machine_record(s, *record); }));
        EXPECT_TRUE(saved.has_value());
        return id;
    }

    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    // The events a test collects as they come, with `wait_for_events`.
    std::vector<std::string> seen;

    // Adds the events that come to `seen` until it holds `count` of them.
    bool wait_for_events(std::size_t count) {
        return eventually([&] {
            for (auto& e : take_events()) seen.push_back(std::move(e));
            return seen.size() >= count;
        });
    }

    // A first connect, which builds the splice and reports "connecting" then "connected".
    std::expected<ProxyEndpointValue, PairingError> connect_reporting(const std::string& id);

    // A plain request through the endpoint: the gate strips "/s/<token>" and the peer answers.
    std::string request_through(const ProxyEndpointValue& e, const std::string& path = "/hello") {
        auto socket = connect_loopback(e.proxy_port);
        send_all(socket, "GET /s/" + e.proxy_token + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return read_to_end(socket);
    }
};

std::string state_event(const std::string& id, const std::string& state) {
    return R"(machine-state {"id":")" + id + R"(","state":")" + state + R"("})";
}

std::expected<ProxyEndpointValue, PairingError> MachineOperations::connect_reporting(const std::string& id) {
    auto endpoint = rt.run(connect_machine(*state, id));
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event(id, "connecting"), state_event(id, "connected")}));
    return endpoint;
}

template <class T>
std::future<T> start(TestRuntime& rt, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(rt.io(), std::move(task), boost::asio::use_future);
}

}  // namespace

TEST_F(MachineOperations, ConnectReuseDisconnect) {
    std::string id = store_machine();
    auto first = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(first.has_value()) << format_pairing_error(first.error());
    EXPECT_EQ(first->proxy_token.size(), 64u);
    EXPECT_NE(request_through(*first).find("ok"), std::string::npos);
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event(id, "connecting"), state_event(id, "connected")}));

    // A live splice is answered again, without an event.
    auto second = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->proxy_port, first->proxy_port);
    EXPECT_EQ(second->proxy_token, first->proxy_token);
    EXPECT_TRUE(take_events().empty());

    // Disconnect answers once the accept loop has ended: the port refuses at once.
    rt.run(disconnect_machine(*state, id));
    EXPECT_TRUE(port_refuses(first->proxy_port));
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event(id, "disconnected")}));
    // A second disconnect finds nothing: no event.
    rt.run(disconnect_machine(*state, id));
    EXPECT_TRUE(take_events().empty());
}

TEST_F(MachineOperations, UnknownAndBrokenMachines) {
    auto missing = rt.run(connect_machine(*state, "nope"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(format_pairing_error(missing.error()), "no such machine: nope");
    EXPECT_TRUE(take_events().empty());

    // A record whose key text holds no private key: "connecting", then "error" with the text.
    std::string id = store_machine("-----BEGIN NOTHING-----\n-----END NOTHING-----\n");
    auto broken = rt.run(connect_machine(*state, id));
    ASSERT_FALSE(broken.has_value());
    std::string text = format_pairing_error(broken.error());
    auto seen = take_events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], state_event(id, "connecting"));
    nlohmann::ordered_json detail = {{"id", id}, {"state", "error"}, {"detail", text}};
    EXPECT_EQ(seen[1], "machine-state " + detail.dump());

    auto peek = rt.run(peek_machine(*state, "nope"));
    ASSERT_FALSE(peek.has_value());
    EXPECT_EQ(peek.error(), "no such machine: nope");
}

TEST_F(MachineOperations, RemoveStopsTheSpliceFirst) {
    std::string id = store_machine();
    auto endpoint = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(endpoint.has_value());
    take_events();
    auto removed = rt.run(remove_machine(*state, id));
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(port_refuses(endpoint->proxy_port));
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event(id, "disconnected")}));
    auto again = rt.run(connect_machine(*state, id));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(format_pairing_error(again.error()), "no such machine: " + id);
    // The record is gone from the file too.
    EXPECT_EQ(load_machine_store(dir.path()).machines.size(), 0u);

    // Removing an unknown id answers null with "disconnected" for it.
    ASSERT_TRUE(rt.run(remove_machine(*state, "unknown")).has_value());
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event("unknown", "disconnected")}));
}

// A daemon that refuses this device's certificate while `refuse` holds: its TLS 1.3 handshake
// ends on this side first, and the refusal comes as the daemon's alert on the first read.
std::shared_ptr<boost::asio::ssl::context> refusing_server_context(const TestPki& pki,
                                                                   std::atomic<bool>& refuse) {
    auto ctx = server_context(pki);
    SSL_CTX_set_cert_verify_callback(
        ctx->native_handle(),
        [](X509_STORE_CTX* store, void* flag) {
            if (static_cast<std::atomic<bool>*>(flag)->load()) {
                X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
                return 0;
            }
            return X509_verify_cert(store);
        },
        &refuse);
    return ctx;
}

// Each connection through the splice tells what its handshake came to: a refusal puts the machine
// in "error" with the TLS words once, and the first connection the daemon answers after that puts
// it back in "connected". A machine whose first connections are answered hears nothing more.
TEST_F(MachineOperations, ARefusedHandshakeIsTheMachinesErrorUntilOneIsTaken) {
    std::atomic<bool> refuse{true};
    TlsPeer refusing{rt.executor(), refusing_server_context(pki, refuse)};
    std::string id = store_machine({}, refusing.port());
    auto endpoint = connect_reporting(id);
    ASSERT_TRUE(endpoint.has_value()) << format_pairing_error(endpoint.error());

    EXPECT_EQ(request_through(*endpoint), "");
    ASSERT_TRUE(wait_for_events(1));
    auto error = nlohmann::json::parse(seen[0].substr(std::string("machine-state ").size()));
    EXPECT_EQ(error["state"], "error");
    std::string detail = error["detail"];
    EXPECT_TRUE(detail.starts_with("tls error: ") && detail.find("alert") != std::string::npos) << detail;

    // The same refusal again is no news.
    EXPECT_EQ(request_through(*endpoint), "");
    EXPECT_TRUE(eventually([&] { return refusing.failed_handshakes() == 2; }));
    EXPECT_EQ(seen.size(), 1u);

    refuse = false;
    EXPECT_NE(request_through(*endpoint).find("ok"), std::string::npos);
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen[1], state_event(id, "connected"));
    EXPECT_NE(request_through(*endpoint).find("ok"), std::string::npos);
    rt.run(disconnect_machine(*state, id));
    EXPECT_TRUE(wait_for_events(3));
    EXPECT_EQ(seen, (std::vector<std::string>{seen[0], state_event(id, "connected"), state_event(id, "disconnected")}));
}

// A machine whose daemon does not listen: each connection through the splice is closed unanswered,
// and the machine is in "error" with why, once, rather than "connected" with nothing said.
TEST_F(MachineOperations, AMachineThatCannotBeReachedIsTheMachinesErrorWithWhy) {
    const tarvo::conn::testing::RefusingPort refusing;
    const std::uint16_t closed_port = refusing.port();
    std::string id = store_machine({}, closed_port);
    auto endpoint = connect_reporting(id);
    ASSERT_TRUE(endpoint.has_value()) << format_pairing_error(endpoint.error());

    EXPECT_EQ(request_through(*endpoint), "");
    ASSERT_TRUE(wait_for_events(1));
    nlohmann::ordered_json error = {
        {"id", id},
        {"state", "error"},
        {"detail", "the machine could not be reached: connecting to 127.0.0.1:" + std::to_string(closed_port) +
                       ": Connection refused"}};
    EXPECT_EQ(seen[0], "machine-state " + error.dump());
    // The same failure again is no news; the splice itself still answers like a gate.
    EXPECT_EQ(request_through(*endpoint), "");
    rt.run(disconnect_machine(*state, id));
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen, (std::vector<std::string>{seen[0], state_event(id, "disconnected")}));
}

// A daemon whose certificate does not chain to the machine's CA fails the handshake on this side.
TEST_F(MachineOperations, ADaemonOfAnotherCaIsTheMachinesError) {
    TestPki other = make_test_pki();
    TlsPeer stranger{rt.executor(), server_context(other)};
    std::string id = store_machine({}, stranger.port());
    auto endpoint = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(endpoint.has_value());
    take_events();
    EXPECT_EQ(request_through(*endpoint), "");
    std::vector<std::string> seen;
    ASSERT_TRUE(eventually([&] {
        seen = take_events();
        return !seen.empty();
    }));
    auto error = nlohmann::json::parse(seen[0].substr(std::string("machine-state ").size()));
    EXPECT_EQ(error["state"], "error");
    EXPECT_TRUE(std::string(error["detail"]).starts_with("tls error: ")) << error.dump();
}

TEST_F(MachineOperations, PeekIsOneConnectionAndLeavesTheStateAlone) {
    std::string id = store_machine();
    auto peek = rt.run(peek_machine(*state, id));
    ASSERT_TRUE(peek.has_value()) << peek.error();
    EXPECT_NE(request_through(*peek).find("ok"), std::string::npos);
    EXPECT_TRUE(port_refuses(peek->proxy_port));
    EXPECT_TRUE(take_events().empty());
}

// The real commands, caught in the middle: while the store lock is held elsewhere, a connect of A
// waits at its store step holding A's operation lock. A disconnect of A issued meanwhile waits for
// that lock, while a remove of B (another machine) goes on up to the store lock. Once the store is
// free, the connect finishes, and the disconnect then stops the splice the connect recorded.
TEST_F(MachineOperations, LockOrderOfTheRealCommands) {
    std::string a = store_machine();
    std::string b = "b-record";
    rt.run(state->store.with([&](MachineStore& s) {
        return put_machine_record(s, {b, "other", "127.0.0.1", 1, "c", "e", "k"});
    }));
    auto waiting_for_operation_lock = [&](const std::string& id) {
        return rt.run(state->operation_locks.with([&](OperationLockMap& m) -> std::size_t {
            auto it = m.find(id);
            auto lock = it == m.end() ? nullptr : it->second.lock();
            return lock ? lock->waiting() : 0;
        }));
    };

    // The store lock, held by a step that blocks one worker until it is let go.
    std::promise<void> entered, release;
    auto holder = start(rt, state->store.with([&](MachineStore&) {
        entered.set_value();
        release.get_future().wait();
    }));
    entered.get_future().wait();

    auto connect = start(rt, connect_machine(*state, a));
    ASSERT_TRUE(eventually([&] { return state->store.mutex().waiting() == 1; }));
    auto disconnect = start(rt, disconnect_machine(*state, a));
    ASSERT_TRUE(eventually([&] { return waiting_for_operation_lock(a) == 1; }))
        << "the disconnect waits for the connect";
    auto remove = start(rt, remove_machine(*state, b));
    ASSERT_TRUE(eventually([&] { return state->store.mutex().waiting() == 2; }))
        << "the remove of another machine came up to the store lock";
    EXPECT_TRUE(take_events().empty()) << "the connect had not announced itself yet";

    release.set_value();
    holder.get();
    auto endpoint = connect.get();
    ASSERT_TRUE(endpoint.has_value()) << format_pairing_error(endpoint.error());
    disconnect.get();
    ASSERT_TRUE(remove.get().has_value());
    EXPECT_TRUE(port_refuses(endpoint->proxy_port)) << "the disconnect stopped the new splice";
    auto events = take_events();
    std::vector<std::string> of_a;
    for (const auto& e : events) {
        if (e.find(a) != std::string::npos) of_a.push_back(e);
    }
    EXPECT_EQ(of_a, (std::vector<std::string>{state_event(a, "connecting"), state_event(a, "connected"),
                                             state_event(a, "disconnected")}));
    EXPECT_EQ(std::count(events.begin(), events.end(), state_event(b, "disconnected")), 1);
    EXPECT_EQ(rt.run(state->splices.with([](SpliceMap& m) { return m.size(); })), 0u);
}

// A recorded splice whose port no longer answers like a gate within the probe's second is dead:
// the next connect drops it (its accept loop ends) and builds a new one with a new port and
// token, announced with "connecting" and "connected".
TEST_F(MachineOperations, ADeadSpliceIsReplaced) {
    std::string id = store_machine();
    auto first = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(first.has_value());
    take_events();

    // Accepts through its listen queue and never answers: the probe gets no gate's refusal.
    boost::asio::ip::tcp::acceptor silent(rt.io(), {boost::asio::ip::address_v4::loopback(), 0});
    rt.run(state->splices.with([&](SpliceMap& m) {
        m.at(id)->splice.proxy_port = silent.local_endpoint().port();
    }));
    auto second = rt.run(connect_machine(*state, id));
    ASSERT_TRUE(second.has_value()) << format_pairing_error(second.error());
    EXPECT_NE(second->proxy_port, first->proxy_port);
    EXPECT_NE(second->proxy_port, silent.local_endpoint().port());
    EXPECT_NE(second->proxy_token, first->proxy_token);
    EXPECT_EQ(take_events(), (std::vector<std::string>{state_event(id, "connecting"), state_event(id, "connected")}));
    EXPECT_TRUE(eventually([&] { return port_refuses(first->proxy_port); })) << "the old accept loop ended";
    EXPECT_NE(request_through(*second).find("ok"), std::string::npos);
}
