/*
 * Checks a mutex for coroutines that passes itself on in the order of asking. Waiting coroutines
 * are queued behind a lock the test already holds; releasing it starts a chain in which each
 * holder hands over when its lock object is destroyed. The first two tests poll their contexts by
 * hand on one thread, so the queue is in a known state between steps. The last uses several
 * threads and plain counters that only the lock protects.
 */
#include "async/fifo_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <optional>
#include <vector>

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A waiter that records when it got the lock, holds it until told, then lets go.
asio::awaitable<void> take_in_turn(FifoMutex& m, int who, std::vector<int>& order) {
    // Held until the coroutine ends, so the entry below is written under the lock, and the
    // destructor is what lets the next waiter in.
    FifoLock held = co_await m.lock();
    order.push_back(who);
}

TEST(FifoMutex, ServesWaitersInTheOrderOfAskingAndCancelledOnesLeave) {
    asio::io_context io;
    FifoMutex m;
    FifoLock first = m.try_lock();
    ASSERT_TRUE(first.owns_lock());
    // The failed attempt returns an object that owns nothing, so destroying it here leaves the
    // first hold in place.
    EXPECT_FALSE(m.try_lock().owns_lock());

    std::vector<int> order;
    std::vector<asio::cancellation_signal> signals(5);
    std::optional<boost::system::error_code> cancelled_result;
    for (int who = 0; who < 5; ++who) {
        // The index is copied because the handler runs after the loop has moved on. Only waiter 2
        // records its outcome, and success is stored as an empty error code, so an unset optional
        // means that it never finished.
        auto on_done = [&, who](std::exception_ptr e) {
            if (who != 2) return;
            try {
                if (e) std::rethrow_exception(e);
                cancelled_result = boost::system::error_code{};
            } catch (const boost::system::system_error& error) {
                cancelled_result = error.code();
            }
        };
        asio::co_spawn(io, take_in_turn(m, who, order),
                       asio::bind_cancellation_slot(signals[who].slot(), on_done));
        io.poll();  // let it queue before the next one asks
    }
    EXPECT_EQ(m.waiting(), 5u);
    // Waiter 2 leaves while the lock is still held: the count drops from 5 to 4, its coroutine
    // ends with operation_aborted and nobody has entered yet. The poll runs its completion.
    signals[2].emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(m.waiting(), 4u);
    ASSERT_TRUE(cancelled_result);
    EXPECT_EQ(*cancelled_result, asio::error::operation_aborted);
    EXPECT_TRUE(order.empty());

    first.release();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    // Free again once the last waiter let go.
    EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(FifoMutex, AGrantThatNeverRunsReleasesTheLock) {
    FifoMutex m;
    FifoLock first = m.try_lock();
    std::vector<int> order;
    asio::io_context survivor;
    {
        // Destroyed at the end of this block with a granted coroutine it has not resumed.
        // Destroying that coroutine must give the lock up, or waiter 2 would wait forever.
        asio::io_context doomed;
        asio::co_spawn(doomed, take_in_turn(m, 1, order), asio::detached);
        // Queues waiter 1 before waiter 2 asks, so the release below goes to the doomed one.
        doomed.poll();
        asio::co_spawn(survivor, take_in_turn(m, 2, order), asio::detached);
        survivor.poll();
        EXPECT_EQ(m.waiting(), 2u);
        first.release();  // grants waiter 1, whose executor never runs it again
    }
    survivor.run();
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(FifoMutex, ExcludesAcrossThreads) {
    asio::thread_pool pool(4);
    FifoMutex m;
    // Deliberately not atomic: the mutex is their only protection.
    int inside = 0;
    int most_inside = 0;
    long counter = 0;
    std::atomic<int> finished{0};
    constexpr int tasks = 200;
    for (int i = 0; i < tasks; ++i) {
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                FifoLock held = co_await m.lock();
                most_inside = std::max(most_inside, ++inside);
                // Read before the suspension and written back after it, so an overlap loses an
                // increment: two tasks that both read 7 would both write 8, and the total would
                // miss 200.
                const long seen = counter;
                // Suspend while holding: the lock must keep others out across threads.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                counter = seen + 1;
                --inside;
            },
            [&](std::exception_ptr) { ++finished; });
    }
    // Waits for all tasks, after which the plain counters can be read here.
    pool.join();
    EXPECT_EQ(finished.load(), tasks);
    EXPECT_EQ(counter, tasks);
    EXPECT_EQ(most_inside, 1);
}

}  // namespace
}  // namespace tarvo::conn
