#include "machines_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>

#include "temp_dir.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using testing::TempDir;

TEST(MachineStateEvent, DetailOnlyWithError) {
    EXPECT_EQ(machine_state_payload("m1", ConnectionState::connecting).dump(),
              R"({"id":"m1","state":"connecting"})");
    EXPECT_EQ(machine_state_payload("m1", ConnectionState::connected, "ignored").dump(),
              R"({"id":"m1","state":"connected"})");
    EXPECT_EQ(machine_state_payload("m1", ConnectionState::disconnected).dump(),
              R"({"id":"m1","state":"disconnected"})");
    EXPECT_EQ(machine_state_payload("m1", ConnectionState::error, "tls error: x").dump(),
              R"({"id":"m1","state":"error","detail":"tls error: x"})");
}

TEST(MachinesState, EmitsThroughTheSinkOnceSetAndIgnoresItsFailures) {
    TempDir dir;
    auto state = build_machines_state(dir.path());
    state->emit_machine_state("early", ConnectionState::connecting);  // no sink yet: dropped
    std::vector<std::string> seen;
    state->set_event_sink([&](std::string_view event, const nlohmann::ordered_json& payload) {
        seen.push_back(std::string(event) + " " + payload.dump());
    });
    state->emit_machine_state("m", ConnectionState::error, "no such thing");
    EXPECT_EQ(seen, std::vector<std::string>{
                        R"(machine-state {"id":"m","state":"error","detail":"no such thing"})"});
    state->set_event_sink([](std::string_view, const nlohmann::ordered_json&) {
        throw std::runtime_error("window gone");
    });
    state->emit_machine_state("m", ConnectionState::connected);  // must not throw
}

TEST(MachinesState, StartsWithAnUnavailableStoreWhenTheFileIsBroken) {
    TempDir dir;
    std::ofstream(dir.path() / "machines.json") << "{\"machines\": nul";
    auto state = build_machines_state(dir.path());
    ASSERT_TRUE(state->store_unavailable());
    EXPECT_TRUE(state->store_unavailable()->starts_with("machine store error: "));
    EXPECT_EQ(state->folder(), dir.path());

    TempDir empty;
    EXPECT_FALSE(build_machines_state(empty.path())->store_unavailable());
}

TEST(MachinesState, LivesInTheApplicationDataFolder) {
    TempDir home;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto state = build_machines_state();
    old != nullptr ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->folder(), home.path() / "app.mube.tarvo");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "app.mube.tarvo"));
}

// Runs `body` as a task on a single-threaded runtime until nothing is left to do.
template <class Body>
void run_tasks(asio::io_context& io, Body body) {
    asio::co_spawn(io, body(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
}

TEST(OperationLock, OneMachineAtATimeOthersFreelyAndFreedWhenUnused) {
    TempDir dir;
    auto state = build_machines_state(dir.path());
    asio::io_context io;
    std::vector<std::string> trace;
    asio::steady_timer hold(io, asio::steady_timer::time_point::max());

    const auto command = [&](std::string id, std::string name, bool wait) -> asio::awaitable<void> {
        auto guard = co_await lock_machine_operation(*state, id);
        trace.push_back(name + " in");
        if (wait) co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
        trace.push_back(name + " out");
    };
    asio::co_spawn(io, command("a", "a1", true), asio::detached);
    asio::co_spawn(io, command("a", "a2", false), asio::detached);
    asio::co_spawn(io, command("b", "b1", false), asio::detached);
    io.poll();
    // a2 waits behind a1; b1 ran to its end meanwhile.
    EXPECT_EQ(trace, (std::vector<std::string>{"a1 in", "b1 in", "b1 out"}));
    hold.cancel();
    io.run();
    EXPECT_EQ(trace,
              (std::vector<std::string>{"a1 in", "b1 in", "b1 out", "a1 out", "a2 in", "a2 out"}));

    // Nobody holds or waits: the locks are gone, and a new command gets a fresh one.
    io.restart();
    run_tasks(io, [&]() -> asio::awaitable<void> {
        const std::size_t live = co_await state->operation_locks.with([](OperationLockMap& m) {
            return static_cast<std::size_t>(std::count_if(
                m.begin(), m.end(), [](const auto& e) { return !e.second.expired(); }));
        });
        EXPECT_EQ(live, 0u);
        auto guard = co_await lock_machine_operation(*state, "a");
        EXPECT_TRUE(guard.held.owns_lock());
        const std::size_t entries =
            co_await state->operation_locks.with([](OperationLockMap& m) { return m.size(); });
        EXPECT_EQ(entries, 1u);  // stale entries were dropped on the way in
    });
}

// The connect road as the machine commands walk it, with every lock step traced.
struct Road {
    MachinesState& state;
    std::vector<std::string>& trace;
    asio::steady_timer& building;  // the connect suspends here, as while it builds a splice

    asio::awaitable<std::string> connect(std::string id) {
        auto guard = co_await lock_machine_operation(state, id);
        trace.push_back(id + " operation");
        const bool found = co_await state.splices.with([&](SpliceMap& m) {
            trace.push_back(id + " splices");
            return m.contains(id);
        });
        if (found) {
            co_await state.splices.with([&](SpliceMap&) { trace.push_back(id + " splices"); });
            co_return "reused";
        }
        auto record = co_await state.store.with([&](MachineStore& s) {
            trace.push_back(id + " store");
            const MachineRecord* r = find_machine_record(s, id);
            return r != nullptr ? std::optional<MachineRecord>(*r) : std::nullopt;
        });
        if (!record) co_return "no such machine: " + id;
        state.emit_machine_state(id, ConnectionState::connecting);
        co_await building.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await state.splices.with([&](SpliceMap& m) {
            trace.push_back(id + " splices");
            m.insert_or_assign(id, nullptr);
        });
        state.emit_machine_state(id, ConnectionState::connected);
        co_return "connected";
    }

    asio::awaitable<std::string> remove(std::string id) {
        auto guard = co_await lock_machine_operation(state, id);
        trace.push_back(id + " operation");
        co_await state.splices.with([&](SpliceMap& m) {
            trace.push_back(id + " splices");
            m.erase(id);
        });
        auto removed = co_await state.store.with([&](MachineStore& s) {
            trace.push_back(id + " store");
            return remove_machine_record(s, id);
        });
        if (!removed) co_return format_pairing_error(removed.error());
        state.emit_machine_state(id, ConnectionState::disconnected);
        co_return "removed";
    }

    asio::awaitable<std::size_t> list() {
        co_return co_await state.store.with([&](MachineStore& s) {
            trace.push_back("list store");
            return s.machines.size();
        });
    }
};

TEST(ConnectRoad, LockOrderAndWhoWaitsForWhom) {
    TempDir dir;
    auto state = build_machines_state(dir.path());
    std::vector<std::string> events;
    state->set_event_sink([&](std::string_view, const nlohmann::ordered_json& payload) {
        events.push_back(payload.dump());
    });
    asio::io_context io;
    run_tasks(io, [&]() -> asio::awaitable<void> {
        co_await state->store.with([](MachineStore& s) {
            for (const char* id : {"A", "B"}) {
                ASSERT_TRUE(put_machine_record(s, {id, id, "h", 1, "c", "e", "k"}));
            }
        });
    });

    std::vector<std::string> trace;
    asio::steady_timer building(io, asio::steady_timer::time_point::max());
    Road road{*state, trace, building};
    std::vector<std::string> answers;
    const auto answer = [&](asio::awaitable<std::string> task) {
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, std::string a) {
            ASSERT_FALSE(e);
            answers.push_back(a);
        });
    };
    io.restart();
    answer(road.connect("A"));
    answer(road.connect("A"));  // issued at once: waits for the first
    answer(road.remove("B"));   // another machine: does not wait for A
    io.poll();
    // The list takes only the store lock: it does not wait for A's connect either.
    std::size_t listed = 0;
    asio::co_spawn(io, road.list(), [&](std::exception_ptr, std::size_t n) { listed = n; });
    io.poll();

    // The first connect is building with A's operation lock held; B's removal and the
    // list finished meanwhile; the second connect of A still waits.
    EXPECT_EQ(answers, std::vector<std::string>{"removed"});
    EXPECT_EQ(listed, 1u);
    const auto steps_of = [&](std::string_view who) {
        std::vector<std::string> steps;
        for (const auto& t : trace) {
            if (t.starts_with(who)) steps.push_back(t);
        }
        return steps;
    };
    EXPECT_EQ(steps_of("B "), (std::vector<std::string>{"B operation", "B splices", "B store"}));
    EXPECT_EQ(steps_of("A "), (std::vector<std::string>{"A operation", "A splices", "A store"}));
    building.cancel();
    io.run();
    EXPECT_EQ(answers, (std::vector<std::string>{"removed", "connected", "reused"}));
    // Connect: operation, splices, store, splices; the reuse: operation, splices twice.
    EXPECT_EQ(steps_of("A "),
              (std::vector<std::string>{"A operation", "A splices", "A store", "A splices",
                                        "A operation", "A splices", "A splices"}));
    // One "connecting" and one "connected" for A: the second connect reused the splice.
    std::vector<std::string> a_events;
    for (const auto& e : events) {
        if (e.starts_with(R"({"id":"A")")) a_events.push_back(e);
    }
    EXPECT_EQ(a_events, (std::vector<std::string>{R"({"id":"A","state":"connecting"})",
                                                  R"({"id":"A","state":"connected"})"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), R"({"id":"B","state":"disconnected"})"), 1);
}

}  // namespace
}  // namespace tarvo::conn
