#include "loopback_gate.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/first_of.hpp"
#include "async/time_limit.hpp"
#include "random_token.hpp"

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds accept_error_pause{50};

enum class Accepted { started, failed };

}  // namespace

std::expected<std::string, std::string> new_gate_token() { return random_hex_token(32); }

std::expected<tcp::acceptor, std::string> bind_loopback_listener(
    const asio::any_io_executor& executor) {
    // Connections get strands of their own on the executor under the caller's strand, so that
    // none waits behind the task that opened the listener, nor behind each other.
    asio::any_io_executor plain = executor;
    if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        plain = s->get_inner_executor();
    } else if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>()) {
        plain = s->get_inner_executor();
    }
    tcp::acceptor listener(plain);
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    listener.open(endpoint.protocol(), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    return listener;
}

LoopbackGate new_loopback_gate(tcp::acceptor listener, std::string token) {
    // Sockets are taken with a non-blocking accept once the listener is readable, so that a
    // wait abandoned for the other event never holds an accepted socket.
    boost::system::error_code ignored;
    listener.non_blocking(true, ignored);
    auto [sender, receiver] = async::make_mpsc<AdmittedConnection>();
    return LoopbackGate{std::move(listener),
                        gate_head_time_limit,
                        std::make_shared<const std::string>(std::move(token)),
                        async::CountingSemaphore::create(gate_permits),
                        std::move(sender),
                        std::move(receiver)};
}

asio::awaitable<void> gate_accept_into(LoopbackGate& gate, std::optional<AdmittedConnection>& out) {
    // A queued connection is moved into `out` in the same step that takes it from the queue.
    auto queued = async::event(
        [&]() -> std::optional<std::monostate> {
            auto c = gate.connections.try_receive();
            if (!c) return std::nullopt;
            out.emplace(std::move(*c));
            return std::monostate{};
        },
        [&] { return gate.connections.ready(); });

    for (;;) {
        std::optional<async::CountingSemaphore::Permit> permit;
        auto free_permit = async::event(
            [&]() -> std::optional<std::monostate> {
                permit = gate.permits->try_acquire();
                return permit ? std::optional(std::monostate{}) : std::nullopt;
            },
            [&] { return gate.permits->available(); });
        if ((co_await async::first_of(queued, free_permit)).index() == 0) co_return;

        // An accepted socket goes to its check task in the same step that accepts it.
        auto accepted = async::event(
            [&]() -> std::optional<Accepted> {
                boost::system::error_code ec;
                tcp::socket socket = gate.listener.accept(ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    return std::nullopt;
                }
                if (ec) return Accepted::failed;
                asio::co_spawn(asio::make_strand(gate.listener.get_executor()),
                               check_gate_connection(std::move(socket), std::move(*permit),
                                                     gate.head_time_limit, gate.token, gate.sender),
                               asio::detached);
                permit.reset();
                return Accepted::started;
            },
            [&]() -> asio::awaitable<void> {
                co_await gate.listener.async_wait(tcp::acceptor::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
            });
        auto second = co_await async::first_of(queued, accepted);
        if (second.index() == 0) co_return;
        if (std::get<1>(second) == Accepted::started) continue;

        // Accept failed (for example no descriptors left): drop the error, pause briefly.
        permit.reset();
        auto until = async::Clock::now() + accept_error_pause;
        asio::steady_timer timer(co_await asio::this_coro::executor, until);
        auto paused = async::event(
            [&]() -> std::optional<std::monostate> {
                if (async::Clock::now() < until) return std::nullopt;
                return std::monostate{};
            },
            [&]() -> asio::awaitable<void> {
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            });
        if ((co_await async::first_of(queued, paused)).index() == 0) co_return;
    }
}

asio::awaitable<AdmittedConnection> gate_accept(LoopbackGate& gate) {
    std::optional<AdmittedConnection> out;
    co_await gate_accept_into(gate, out);
    co_return std::move(*out);
}

namespace {

// Feeds `reader` from the socket until the head is complete or refused; `step` follows every
// read, so that what a read took is kept even when a race abandons this wait.
asio::awaitable<void> read_head_into(tcp::socket& socket, HeadReader& reader, HeadReader::Step& step) {
    std::array<char, gate_read_chunk> chunk{};
    while (step == HeadReader::Step::more) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk),
                                                       asio::as_tuple(asio::use_awaitable));
        if (n > 0) step = reader.feed(std::string_view(chunk.data(), n));
        if (ec == asio::error::operation_aborted) co_return;  // abandoned: the caller decides
        if (step == HeadReader::Step::more && (ec || n == 0)) step = HeadReader::Step::refused;
    }
}

// Feeds `reader` what the socket already holds, without waiting.
HeadReader::Step feed_buffered(tcp::socket& socket, HeadReader& reader) {
    std::array<char, gate_read_chunk> chunk{};
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    HeadReader::Step step = HeadReader::Step::more;
    while (!ec && step == HeadReader::Step::more) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (!ec && n > 0) step = reader.feed(std::string_view(chunk.data(), n));
    }
    boost::system::error_code ignored;
    socket.non_blocking(false, ignored);
    return step;
}

}  // namespace

asio::awaitable<std::optional<std::string>> read_request_head(tcp::socket& socket,
                                                              std::size_t limit) {
    HeadReader reader(limit);
    HeadReader::Step step = HeadReader::Step::more;
    co_await read_head_into(socket, reader, step);
    if (step != HeadReader::Step::complete) co_return std::nullopt;
    co_return reader.take();
}

asio::awaitable<void> check_gate_connection(tcp::socket socket,
                                            async::CountingSemaphore::Permit permit,
                                            std::chrono::steady_clock::duration time_limit,
                                            GateToken token,
                                            async::MpscSender<AdmittedConnection> queue) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    HeadReader reader(gate_head_limit);
    HeadReader::Step step = HeadReader::Step::more;
    const bool in_time = co_await async::with_time_limit(read_head_into(socket, reader, step), time_limit);
    // The limit is for clients that are slow themselves. On a busy machine this task may come to
    // the socket only after the limit has passed: what the client had sent by then still counts.
    if (!in_time && step == HeadReader::Step::more) step = feed_buffered(socket, reader);
    std::optional<std::string> admitted;
    if (step == HeadReader::Step::complete) admitted = strip_gate_token(reader.take(), *token);
    permit.release();

    if (admitted) {
        queue.send(AdmittedConnection{std::move(socket), std::move(*admitted)});
        co_return;
    }
    // The refusal is a few bytes into a fresh socket; the limit only stops a client that never
    // reads from keeping the socket open.
    co_await async::with_time_limit(
        [&]() -> asio::awaitable<void> {
            co_await asio::async_write(socket, asio::buffer(gate_refusal),
                                       asio::as_tuple(asio::use_awaitable));
        }(),
        time_limit);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace tarvo::conn
