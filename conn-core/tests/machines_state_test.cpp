/*
 * Checks the state that the machine commands share: the event payloads, the sink they go through,
 * the store's condition at the start, the data folder and the lock for each machine's operations.
 * The tests on the state build it over a temporary folder, so no real machine record is touched.
 * The lock test runs its coroutines on a single thread and steps them by hand, which makes the
 * order of their trace exact.
 */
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

// The dumped text is compared, so the order of the keys counts too. A detail handed in with
// "connected" is dropped; only "error" carries it.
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
    // Takes the place of the first sink. Nothing here catches the exception, so one that got out
    // of the emit below would fail the test.
    state->set_event_sink([](std::string_view, const nlohmann::ordered_json&) {
        throw std::runtime_error("window gone");
    });
    state->emit_machine_state("m", ConnectionState::connected);  // must not throw
}

TEST(MachinesState, StartsWithAnUnavailableStoreWhenTheFileIsBroken) {
    TempDir dir;
    // The JSON breaks off in the middle of a word. The stream is a temporary, closed at the end of
    // this statement, so the text is on disk before the state reads it.
    std::ofstream(dir.path() / "machines.json") << "{\"machines\": nul";
    auto state = build_machines_state(dir.path());
    // A broken file does not keep the state from being built; the reason is kept in it for later
    // callers.
    ASSERT_TRUE(state->store_unavailable());
    EXPECT_TRUE(state->store_unavailable()->starts_with("machine store error: "));
    EXPECT_EQ(state->folder(), dir.path());

    // A folder without a store file is no error: the store starts out available.
    TempDir empty;
    EXPECT_FALSE(build_machines_state(empty.path())->store_unavailable());
}

TEST(MachinesState, LivesInTheApplicationDataFolder) {
    TempDir home;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto state = build_machines_state();
    // Put back before the ASSERT, which would leave the test on failure with the variable still
    // pointing at the temporary folder. `old` serves only to tell set from unset here.
    old != nullptr ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->folder(), home.path() / "app.mube.tarvo");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "app.mube.tarvo"));
}

// Runs `body` as a task on a single-threaded runtime until nothing is left to do.
template <class Body>
void run_tasks(asio::io_context& io, Body body) {
    // The handler rethrows, so an exception in the task comes out of io.run() and fails the test
    // instead of being lost.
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
    // Never expires by itself, so only the cancel further down lets a1 go on.
    asio::steady_timer hold(io, asio::steady_timer::time_point::max());

    const auto command = [&](std::string id, std::string name, bool wait) -> asio::awaitable<void> {
        // The guard lives until the coroutine ends, so the lock is let go only after the "out"
        // entry.
        auto guard = co_await lock_machine_operation(*state, id);
        trace.push_back(name + " in");
        // With as_tuple the cancellation comes back as a value; otherwise it would throw and a1
        // would never write "a1 out".
        if (wait) co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
        trace.push_back(name + " out");
    };
    asio::co_spawn(io, command("a", "a1", true), asio::detached);
    asio::co_spawn(io, command("a", "a2", false), asio::detached);
    asio::co_spawn(io, command("b", "b1", false), asio::detached);
    // Runs what is ready and returns without blocking, whereas run() would wait on the timer that
    // a1 holds.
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
        // The map holds weak references, so an entry can outlast its lock; the count takes only
        // locks that are still alive.
        const std::size_t live = co_await state->operation_locks.with([](OperationLockMap& m) {
            return static_cast<std::size_t>(std::count_if(
                m.begin(), m.end(), [](const auto& e) { return !e.second.expired(); }));
        });
        EXPECT_EQ(live, 0u);
        auto guard = co_await lock_machine_operation(*state, "a");
        EXPECT_TRUE(guard.held.owns_lock());
        // Both "a" and "b" were used before, so a count of one shows that the entry of "b" went
        // when "a" was locked again.
        const std::size_t entries =
            co_await state->operation_locks.with([](OperationLockMap& m) { return m.size(); });
        EXPECT_EQ(entries, 1u);  // stale entries were dropped on the way in
    });
}

}  // namespace
}  // namespace tarvo::conn
