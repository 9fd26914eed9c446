// The loopback gate on real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "gate_test_peer.hpp"
#include "loopback_gate.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::eventually;
using testing::read_to_end;
using testing::send_all;
using testing::TestRuntime;

// A gate with a consumer that collects every admitted connection.
class GateConsumer {
public:
    explicit GateConsumer(
        TestRuntime& rt, std::chrono::steady_clock::duration head_time_limit = gate_head_time_limit)
        : strand_(asio::make_strand(rt.io())) {
        auto listener = bind_loopback_listener(rt.executor());
        EXPECT_TRUE(listener);
        port_ = listener->local_endpoint().port();
        token_ = new_gate_token().value();
        gate_.emplace(new_loopback_gate(std::move(*listener), token_));
        // Set before the consumer is started, so no connection is examined under a different
        // limit.
        gate_->head_time_limit = head_time_limit;
        // The future becomes ready when the consumer has ended, which drop waits for; the slot is
        // what lets drop end its endless loop.
        done_ = asio::co_spawn(strand_, consume(),
                               asio::bind_cancellation_slot(signal_.slot(), asio::use_future));
    }
    ~GateConsumer() { drop(); }

    // Stops the consumer and drops the gate.
    void drop() {
        // Makes a second call harmless, as when a test drops the gate itself and the destructor
        // follows.
        if (!gate_) return;
        // Posted to the consumer's strand because a cancellation signal must not be emitted while
        // the coroutine is using its slot on another thread. The gate may go only after the wait,
        // since the coroutine refers to it until it ends. It uses wait rather than get because
        // cancellation ends the coroutine with an exception, which get would throw.
        asio::post(strand_, [this] { signal_.emit(asio::cancellation_type::terminal); });
        done_.wait();
        gate_.reset();
    }

    // Blocks the calling thread until a connection is there, including one admitted earlier, and
    // hands them out oldest first. An empty result means none came in time, which tests also use
    // to show that nothing was admitted.
    std::optional<AdmittedConnection> next(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return !admitted_.empty(); })) return std::nullopt;
        auto c = std::move(admitted_.front());
        admitted_.pop_front();
        return c;
    }
    std::size_t free_permits() { return gate_->permits->available_permits(); }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    // Has no exit of its own: it ends when the cancelled accept throws.
    asio::awaitable<void> consume() {
        for (;;) {
            auto c = co_await gate_accept(*gate_);
            // Taken after the await and released at the end of each round, so the mutex is not
            // held while the coroutine is suspended and next can get at the queue.
            std::lock_guard lock(mutex_);
            admitted_.push_back(std::move(c));
            cv_.notify_all();
        }
    }

    asio::strand<asio::io_context::executor_type> strand_;
    std::optional<LoopbackGate> gate_;
    std::uint16_t port_ = 0;
    std::string token_;
    asio::cancellation_signal signal_;
    std::future<void> done_;
    // Guards the queue, which the consumer fills on a runtime thread and next empties on the
    // test's thread.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<AdmittedConnection> admitted_;
};

// The gate may refuse and close before the client has written everything. Such a write error is
// expected; the test judges by what the client reads afterwards.
void send_quietly(tcp::socket& s, std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(s, asio::buffer(bytes), ignored);
}

TEST(LoopbackGate, TokenIs64LowerCaseHexDigits) {
    auto a = new_gate_token(), b = new_gate_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

// A command opens a splice's listener from a strand of its own; the connections must not all
// wait behind that strand.
TEST(LoopbackGate, AListenerBoundFromAStrandIsOnTheExecutorUnderIt) {
    TestRuntime rt;
    using Strand = asio::strand<asio::io_context::executor_type>;
    // The two strands differ in type, one around the context's own executor and one around the
    // type-erased executor, so each needs its own check below.
    for (const asio::any_io_executor& from :
         {asio::any_io_executor(rt.io().get_executor()), asio::any_io_executor(asio::make_strand(rt.io())),
          asio::any_io_executor(asio::make_strand(rt.executor()))}) {
        auto listener = bind_loopback_listener(from);
        ASSERT_TRUE(listener) << listener.error();
        const asio::any_io_executor bound = listener->get_executor();
        // The target is null unless the executor holds exactly the type asked for, so null means
        // that this kind of strand is gone.
        EXPECT_EQ(bound.target<Strand>(), nullptr);
        EXPECT_EQ(bound.target<asio::strand<asio::any_io_executor>>(), nullptr);
        // Compared by address: the listener must still be on the very context it was asked for.
        EXPECT_TRUE(&asio::query(bound, asio::execution::context) == &asio::query(from, asio::execution::context));
    }
}

TEST(LoopbackGate, AdmitsOnlyTheTokenAndRefusesEverythingElseWith403) {
    TestRuntime rt;
    // The second gate is alive during the test, so its token is a genuine one that belongs to a
    // different gate.
    GateConsumer gate(rt), other(rt);
    const std::string host = "\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* name;
        std::function<void(tcp::socket&)> client;
        // Empty when the client must get the refusal; otherwise the exact bytes handed to the
        // consumer, with the token removed and early data kept.
        std::optional<std::string> admitted_head;
    };
    const Case cases[] = {
        {"right token",
         [&](tcp::socket& s) {
             send_all(s, "GET /s/" + gate.token() + "/ws/control HTTP/1.1" + host + "EARLY");
         },
         "GET /ws/control HTTP/1.1" + host + "EARLY"},
        {"wrong token",
         [&](tcp::socket& s) {
             send_all(s, "GET /s/" + std::string(64, '0') + " HTTP/1.1" + host);
         },
         {}},
        {"token of another gate",
         [&](tcp::socket& s) { send_all(s, "GET /s/" + other.token() + " HTTP/1.1" + host); },
         {}},
        {"no /s/ prefix", [&](tcp::socket& s) { send_all(s, "GET / HTTP/1.1" + host); }, {}},
        {"head of 8193 bytes",
         [&](tcp::socket& s) {
             std::string head = "GET /s/" + gate.token() + " HTTP/1.1\r\nX: ";
             // Fills the head to 8193 bytes, one over the limit; the 4 leaves room for the
             // terminator added below.
             head.append(8193 - head.size() - 4, 'x');
             send_quietly(s, head + "\r\n\r\n");
         },
         {}},
        {"head trickling past one second",
         [&](tcp::socket& s) {
             send_quietly(s, "GET /s/" + gate.token() + " HTTP/1.1\r\n");
             // Six pauses of 250 ms make 1.5 seconds, although each line follows the last quickly.
             // The limit therefore has to cover the whole head and not the gap between two reads.
             for (int i = 0; i < 6; ++i) {
                 std::this_thread::sleep_for(250ms);
                 send_quietly(s, "X: y\r\n");
             }
             send_quietly(s, "\r\n");
         },
         {}},
        {"silent client", [](tcp::socket&) {}, {}},
    };
    for (const auto& c : cases) {
        auto s = connect_loopback(gate.port());
        c.client(s);
        if (c.admitted_head) {
            auto admitted = gate.next();
            ASSERT_TRUE(admitted) << c.name;
            EXPECT_EQ(admitted->head, *c.admitted_head) << c.name;
            // Closing the admitted socket ends the client's read. That it got nothing shows that
            // the gate writes no answer of its own to a connection it admits.
            admitted->socket.close();
            bool ended = false;
            EXPECT_EQ(read_to_end(s, &ended), "") << c.name;
            EXPECT_TRUE(ended) << c.name;
        } else {
            bool ended = false;
            EXPECT_EQ(read_to_end(s, &ended), gate_refusal) << c.name;
            EXPECT_TRUE(ended) << c.name;
        }
    }
    EXPECT_FALSE(gate.next(100ms)) << "nothing else was admitted";
}

// On a busy machine the gate may come to a connection only after its time limit has passed:
// a head the client had sent by then is admitted. The runtime is held busy until the client has
// sent; the limit of zero has passed whenever the gate looks.
TEST(LoopbackGate, AHeadSentInTimeIsAdmittedWhenTheGateComesToItLate) {
    // As many blocking tasks as runtime threads: with one fewer, a free thread could reach the
    // connection before the client has sent.
    constexpr int threads = 2;
    TestRuntime rt(threads);
    GateConsumer gate(rt, 0ms);
    for (int round = 0; round < 20; ++round) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> busy = 0;
        for (int i = 0; i < threads; ++i) {
            // Each task has its own copy of the shared future, and the counter is touched only
            // before the wait, so neither depends on this round's locals after the release.
            asio::post(rt.io(), [&busy, released] {
                ++busy;
                released.wait();
            });
        }
        ASSERT_TRUE(eventually([&] { return busy == threads; }));
        // Succeeds with every runtime thread blocked, because the kernel completes the connection
        // for a listening socket before the gate accepts it.
        auto s = connect_loopback(gate.port());
        send_all(s, "GET /s/" + gate.token() + "/ws/control HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        release.set_value();
        auto admitted = gate.next(30s);
        ASSERT_TRUE(admitted) << "round " << round;
        EXPECT_EQ(admitted->head, "GET /ws/control HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
}

TEST(LoopbackGate, The1025thClientWaitsForAPermitAndNobodyIsAdmittedWithoutTheToken) {
    TestRuntime rt(4);
    // A longer head time limit than the gate's second, so that a busy machine cannot let the
    // first silent clients time out before the last one has connected.
    GateConsumer gate(rt, 10s);
    std::vector<tcp::socket> silent;
    for (std::size_t i = 0; i < gate_permits; ++i) silent.push_back(connect_loopback(gate.port()));
    // The last client may connect only when all permits are taken; otherwise it could be admitted
    // straight away.
    ASSERT_TRUE(eventually([&] { return gate.free_permits() == 0; }, 10s)) << gate.free_permits();

    auto last = connect_loopback(gate.port());
    send_all(last, "GET /s/" + gate.token() + " HTTP/1.1\r\n\r\n");
    // 300 ms is far below the limit of 10 seconds, so the silent clients still hold their permits.
    EXPECT_FALSE(gate.next(300ms)) << "admitted although every permit was taken";

    // Once the silent clients' time has passed they are refused and the last one gets in.
    auto admitted = gate.next(30s);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->head, "GET / HTTP/1.1\r\n\r\n");
    for (auto& s : silent) EXPECT_EQ(read_to_end(s), gate_refusal);
    EXPECT_FALSE(gate.next(100ms));
}

TEST(LoopbackGate, AConnectionAdmittedAfterTheGateIsDroppedIsClosedUnanswered) {
    TestRuntime rt;
    GateConsumer gate(rt);
    auto s = connect_loopback(gate.port());
    // The request line carries the right token but the blank line is missing, so the examination
    // stays pending.
    send_all(s, "GET /s/" + gate.token() + " HTTP/1.1\r\n");
    // One permit is held by the socket under examination, one by the wait for the next accept.
    ASSERT_TRUE(eventually([&] { return gate.free_permits() <= gate_permits - 2; })) << "the check has started";
    // The wait above accepts fewer free permits too; here exactly two must be in use.
    ASSERT_EQ(gate.free_permits(), gate_permits - 2);
    std::uint16_t port = gate.port();
    gate.drop();
    EXPECT_TRUE(testing::port_refuses(port));
    // Completes a valid head after the gate is gone. With nobody left to take the connection, the
    // client must see it close with neither a refusal nor any other bytes.
    send_all(s, "\r\n");
    bool ended = false;
    EXPECT_EQ(read_to_end(s, &ended), "");
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tarvo::conn
