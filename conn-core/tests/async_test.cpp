// The async building blocks, each on a real io_context with worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "async/first_of.hpp"
#include "async/mpsc_queue.hpp"
#include "async/semaphore.hpp"
#include "async/time_limit.hpp"
#include "async/watch.hpp"
#include "gate_test_peer.hpp"

namespace tarvo::conn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestRuntime;

// The timer lives in the coroutine's frame and uses the coroutine's own executor, so no worker
// thread is blocked while it waits.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

TEST(CountingSemaphore, WaitsForAReleasedPermitAndAbandonedWaitsTakeNothing) {
    // Runs coroutines from the test thread, which waits for each result, while the context works
    // on its own threads.
    TestRuntime rt;
    auto sem = CountingSemaphore::create(2);
    auto a = sem->try_acquire();
    auto b = sem->try_acquire();
    // A permit is a handle that returns itself when reset or destroyed, so `a` and `b` must stay
    // alive for the semaphore to count as empty.
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(sem->try_acquire());

    // An abandoned wait takes nothing.
    EXPECT_FALSE(rt.run(with_time_limit(sem->acquire(), 50ms)));
    EXPECT_EQ(sem->available_permits(), 0u);

    // The delay gives the acquire below time to start waiting, so the permit is normally handed to
    // a waiter and not just found free.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        a.reset();
    });
    auto c = rt.run(sem->acquire());
    releaser.join();
    EXPECT_EQ(sem->available_permits(), 0u);
    b.reset();
    { auto moved = std::move(c); }
    // Both permits are back: one from `b`, one from `c`, which had taken over the permit `a` gave
    // up. A permit lost to the abandoned wait would leave fewer than two.
    EXPECT_EQ(sem->available_permits(), 2u);
}

TEST(WatchCell, WakesOnEveryNewValueAndWhenTheSenderGoes) {
    TestRuntime rt;
    auto [tx, rx] = make_watch(false);
    // The initial value counts as already seen.
    EXPECT_FALSE(rx.has_changed());
    std::thread sender([&tx] {
        std::this_thread::sleep_for(30ms);
        tx.send(true);
    });
    EXPECT_TRUE(rt.run(rx.changed()));
    sender.join();
    // Reading this way marks the value as seen, which is why the next check finds nothing new.
    EXPECT_TRUE(rx.borrow_and_update());
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(tx.has_receivers());

    { auto gone = std::move(tx); }
    // A departed sender also counts as a change, so a waiting receiver wakes up; `changed()` then
    // answers false to tell this apart from a new value.
    EXPECT_TRUE(rx.has_changed());
    EXPECT_FALSE(rt.run(rx.changed()));
    EXPECT_FALSE(rx.sender_alive());
}

TEST(MpscQueue, KeepsEachSendersOrderAndClosesWithTheLastSender) {
    TestRuntime rt(4);
    auto [tx, rx] = make_mpsc<std::pair<int, int>>();
    constexpr int producers = 4, each = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // Every thread owns a copy of the sender, and the queue stays open while any copy lives.
        // The original has to be dropped too, or the receive loop below would wait forever.
        threads.emplace_back([p, sender = tx] mutable {
            for (int i = 0; i < each; ++i) EXPECT_TRUE(sender.send({p, i}));
        });
    }
    { auto last = std::move(tx); }
    std::vector<int> next(producers, 0);
    int received = 0;
    for (;;) {
        auto v = rt.run(rx.receive());
        if (!v) break;
        // Order is promised per sender only: {2, 0} must come before {2, 1}, but {3, 0} may arrive
        // between them.
        EXPECT_EQ(v->second, next[v->first]++);
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, producers * each);
    EXPECT_TRUE(rx.closed());
}

TEST(MpscQueue, DropsValuesOnceTheReceiverIsGone) {
    auto [tx, rx] = make_mpsc<std::shared_ptr<int>>();
    auto queued = std::make_shared<int>(1);
    auto late = std::make_shared<int>(2);
    EXPECT_TRUE(tx.send(queued));
    { auto gone = std::move(rx); }
    EXPECT_EQ(queued.use_count(), 1);  // the queued copy went with the receiver
    EXPECT_FALSE(tx.send(late));
    // The refused send must not keep a copy, so the only owner left is the local pointer.
    EXPECT_EQ(late.use_count(), 1);
}

TEST(FirstOf, PollsInRandomOrderAndTheLoserKeepsItsValue) {
    TestRuntime rt;
    auto [atx, arx] = make_mpsc<int>();
    auto [btx, brx] = make_mpsc<int>();
    // Pairs an attempt to take a value with a wait for one, so a source that loses has not removed
    // anything from its queue.
    auto from = [](MpscReceiver<int>& rx) {
        return event([&rx] { return rx.try_receive(); }, [&rx] { return rx.ready(); });
    };
    // Both queues are filled in every round, so only the polling order picks the winner. If both
    // orders are equally likely, one side wins all 64 rounds with a chance of 2 in 2^64.
    std::set<std::size_t> winners;
    for (int i = 0; i < 64; ++i) {
        atx.send(i);
        btx.send(i);
        auto r = rt.run(first_of(from(arx), from(brx)));
        winners.insert(r.index());
        // The other value is still queued.
        auto& loser = r.index() == 0 ? brx : arx;
        // Also empties the losing queue, so the next round starts with one value on each side.
        EXPECT_EQ(loser.try_receive(), i);
    }
    EXPECT_EQ(winners.size(), 2u);

    atx.send(1);
    btx.send(2);
    auto biased = rt.run(first_of(from(arx), from(brx), PollOrder::first_wins));
    EXPECT_EQ(biased.index(), 0u);

    // Woken by whichever arrives later.
    (void)brx.try_receive();
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        btx.send(7);
    });
    auto r = rt.run(first_of(from(arx), from(brx)));
    late.join();
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r), 7);
}

TEST(TimeLimit, AbandonsTheWaitAndRunsTheAbandonStep) {
    TestRuntime rt;
    std::atomic<bool> abandoned = false;
    // A wait far longer than the run's own limit: the run ends only because it was abandoned.
    auto slow = [&]() -> asio::awaitable<int> {
        co_await sleep_for(std::chrono::hours(1));
        co_return 1;
    };
    EXPECT_FALSE(rt.run(with_time_limit(slow(), 50ms, [&] { abandoned = true; })));
    EXPECT_TRUE(abandoned);

    // Cleared so that the check after the quick wait shows its abandon step did not run.
    abandoned = false;
    auto quick = []() -> asio::awaitable<int> { co_return 5; };
    EXPECT_EQ(rt.run(with_time_limit(quick(), 5s, [&] { abandoned = true; })), 5);
    EXPECT_FALSE(abandoned);
    EXPECT_TRUE(rt.run(with_time_limit(sleep_for(1ms), 5s)));
}

// An abandon step that makes the wait fail at once (as closing its socket does) may let that
// failure come in before the deadline's own end: the answer is still the deadline's. Here the
// abandon step ends the wait with its failure there and then, so the failure always comes first.
TEST(TimeLimit, AWaitFailingBecauseItWasAbandonedIsStillATimeout) {
    TestRuntime rt;
    using Failure = std::function<void(boost::system::error_code)>;
    auto wait = [](Failure& fail_now) -> asio::awaitable<boost::system::error_code> {
        // Delivers the error as an ordinary return value and not as an exception, so the failed
        // wait looks like one that finished normally.
        constexpr auto token = asio::as_tuple(asio::use_awaitable);
        auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [&fail_now](auto handler) {
                // `std::function` needs a callable that can be copied, but the completion handler
                // may be move-only, so it is held through a shared pointer.
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                fail_now = [held](boost::system::error_code ec) { std::move (*held)(ec); };
            },
            token);
        co_return ec;
    };
    Failure fail_now;
    bool abandoned = false;
    auto answer = rt.run(with_time_limit(wait(fail_now), 1ms, [&] {
        abandoned = true;
        fail_now(asio::error::operation_aborted);
    }));
    EXPECT_TRUE(abandoned);
    // The message is built only when the expectation fails, which is exactly when `answer` holds a
    // value to dereference.
    EXPECT_FALSE(answer) << (*answer).message();
}

}  // namespace
}  // namespace tarvo::conn::async
