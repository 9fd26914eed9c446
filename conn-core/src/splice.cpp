#include "splice.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "async/continuation.hpp"
#include "async/time_limit.hpp"

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using async::next_step;
constexpr std::size_t copy_buffer_size = 8192;
constexpr std::string_view probe_request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view probe_expected = "HTTP/1.1 403";

void close_socket(tcp::socket& s) {
    error_code ignored;
    s.close(ignored);
}

bool would_block(const error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The page's socket is read and written without a trip through the runtime's queue while it
// surely has data or room (the socket is in non-blocking mode); otherwise the runtime's own
// read or write, which tries the socket first and then waits without missing a readiness that
// came in between. `more_likely` tells whether the last read filled its buffer; `before_wait`
// runs before the copy may wait for the socket.
template <class BeforeWait>
asio::awaitable<std::pair<error_code, std::size_t>> read_local(tcp::socket& s,
                                                               asio::mutable_buffer buffer,
                                                               bool& more_likely,
                                                               BeforeWait& before_wait) {
    if (more_likely) {
        error_code ec;
        std::size_t n = s.read_some(buffer, ec);
        if (!would_block(ec)) {
            more_likely = !ec && n == buffer.size();
            co_return std::pair{ec, n};
        }
    }
    before_wait();
    auto [ec, n] = co_await s.async_read_some(buffer, next_step);
    more_likely = !ec && n == buffer.size();
    co_return std::pair{ec, n};
}

// `more` marks the bytes as followed at once by more, so that they may wait to fill a segment.
asio::awaitable<error_code> write_local(tcp::socket& s, asio::const_buffer buffer, bool more) {
    error_code ec;
    std::size_t n = s.send(buffer, more ? send_more_flag : 0, ec);
    if (!ec && n == buffer.size()) co_return error_code{};
    if (ec && !would_block(ec)) co_return ec;
    if (!ec) buffer += n;
    auto [wec, wn] = co_await asio::async_write(s, buffer, next_step);
    co_return wec;
}

// Write deadlines of the two directions; the watchdog closes both sockets when one passes.
struct WriteWatch {
    std::optional<Clock::time_point> up, down;
};

asio::awaitable<void> run_splice_task(LoopbackGate gate, SpliceSettings settings,
                                      async::WatchReceiver<bool> shutdown,
                                      async::WatchSender<bool> done) {
    co_await run_splice(std::move(gate), std::move(settings), std::move(shutdown));
    (void)done;  // dropped with this frame: the task's end is seen by `SpliceTask`
}

}  // namespace

asio::awaitable<error_code> connect_to_machine(tcp::socket& socket, const std::string& host,
                                               std::uint16_t port) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
    if (rec) co_return rec;
    if (results.empty()) co_return asio::error::host_not_found;
    auto [cec, endpoint] = co_await asio::async_connect(socket, results, use_tuple);
    if (cec) co_return cec;
    error_code nodelay;
    socket.set_option(tcp::no_delay(true), nodelay);
    co_return nodelay;
}

asio::awaitable<void> run_splice(LoopbackGate gate, SpliceSettings settings,
                                 async::WatchReceiver<bool> shutdown) {
    using namespace asio::experimental::awaitable_operators;
    // Connections get strands of the runtime itself, not of this loop's strand.
    auto executor = gate.listener.get_executor();
    auto stop = [&] { return !shutdown.sender_alive() || shutdown.borrow_and_update(); };
    while (!stop()) {
        // gate_accept_into keeps a connection it took even when this race discards its result;
        // the shutdown signal is looked at first afterwards.
        std::optional<AdmittedConnection> admitted;
        co_await (shutdown.changed() || gate_accept_into(gate, admitted));
        if (stop()) break;
        if (admitted) {
            asio::co_spawn(
                asio::make_strand(executor),
                splice_connection(std::move(admitted->socket), std::move(admitted->head), settings),
                asio::detached);
        }
    }
    // Drop the gate now: the port closes and queued connections are closed unanswered.
    { LoopbackGate dropped = std::move(gate); }
}

asio::awaitable<void> splice_connection(tcp::socket page, std::string head,
                                        SpliceSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    auto connected =
        co_await async::with_time_limit(connect_to_machine(socket, settings.host, settings.port),
                                        settings.connect_time_limit, [&] { close_socket(socket); });
    if (!connected || *connected) co_return;

    TlsStream tls(std::move(socket), *settings.tls);
    tls.set_server_name(settings.server_name);
    auto handshake = co_await async::with_time_limit(tls.handshake(), settings.connect_time_limit,
                                                     [&] { close_socket(tls.socket()); });
    if (!handshake || *handshake) co_return;

    auto written = co_await async::with_time_limit(tls.write(asio::buffer(head), false),
                                                   settings.write_stall_limit,
                                                   [&] { close_socket(tls.socket()); });
    if (!written || *written) co_return;

    co_await copy_both_ways(page, tls, settings.write_stall_limit);
    close_socket(page);
    close_socket(tls.socket());
}

asio::awaitable<error_code> copy_both_ways(tcp::socket& local, TlsStream& remote,
                                           Clock::duration write_stall_limit) {
    using namespace asio::experimental::awaitable_operators;
    WriteWatch watch;
    error_code mode;
    local.non_blocking(true, mode);
    if (mode) co_return mode;

    // Bytes that are surely followed by more are sent marked so (MSG_MORE), which lets a burst
    // leave in full segments; whatever a side holds back is pushed before the copy waits for its
    // reading side, so nothing waits for more that is not there.
    auto up = [&]() -> asio::awaitable<void> {  // page to daemon
        std::array<char, copy_buffer_size> buffer;
        bool more_likely = false;  // the last read filled the buffer
        auto push = [&] { remote.push(); };
        for (;;) {
            auto [ec, n] = co_await read_local(local, asio::buffer(buffer), more_likely, push);
            if (ec == asio::error::eof) {
                watch.up = Clock::now() + write_stall_limit;
                error_code sec = co_await remote.send_close_notify();
                watch.up.reset();
                if (sec) throw boost::system::system_error(sec);
                error_code tec;
                remote.socket().shutdown(tcp::socket::shutdown_send, tec);
                if (tec) throw boost::system::system_error(tec);
                co_return;
            }
            if (ec) throw boost::system::system_error(ec);
            watch.up = Clock::now() + write_stall_limit;
            error_code wec = co_await remote.write(asio::buffer(buffer, n), more_likely);
            watch.up.reset();
            if (wec) throw boost::system::system_error(wec);
        }
    };
    auto down = [&]() -> asio::awaitable<void> {  // daemon to page
        std::array<char, copy_buffer_size> buffer;
        bool held = false;
        auto push = [&] {
            if (!held) return;
            held = false;
            error_code ignored;  // TCP_NODELAY set again sends what MSG_MORE held back
            local.set_option(tcp::no_delay(true), ignored);
        };
        for (;;) {
            auto [ec, n] = co_await remote.read_some(asio::buffer(buffer), push);
            if (ec == asio::error::eof) {  // close_notify received
                error_code sec;
                local.shutdown(tcp::socket::shutdown_send, sec);
                if (sec) throw boost::system::system_error(sec);
                co_return;
            }
            if (ec) throw boost::system::system_error(ec);
            // Bytes already inside the TLS connection most likely make the next read.
            bool more = remote.has_buffered_input();
            held = more;  // a send without MSG_MORE sends what was held too
            watch.down = Clock::now() + write_stall_limit;
            error_code wec = co_await write_local(local, asio::buffer(buffer, n), more);
            watch.down.reset();
            if (wec) throw boost::system::system_error(wec);
        }
    };
    // Wakes at most once per limit while idle; on a stalled write it closes both sockets,
    // which ends every pending operation.
    auto watchdog = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            auto now = Clock::now();
            auto next = now + write_stall_limit;
            for (auto d : {watch.up, watch.down}) {
                if (!d) continue;
                if (*d <= now) {
                    close_socket(local);
                    close_socket(remote.socket());
                    co_return;
                }
                next = std::min(next, *d);
            }
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };

    error_code result;
    try {
        auto outcome = co_await ((up() && down()) || watchdog());
        if (outcome.index() == 1) result = asio::error::timed_out;
    } catch (const boost::system::system_error& e) {
        result = e.code();
    }

    // Both sending sides are shut down whatever happened; failures are of no interest now.
    if (remote.socket().is_open()) {
        if (!remote.close_notify_sent()) {
            co_await async::with_time_limit(remote.send_close_notify(), write_stall_limit,
                                            [&] { close_socket(remote.socket()); });
        }
        error_code ignored;
        remote.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    if (local.is_open()) {
        error_code ignored;
        local.shutdown(tcp::socket::shutdown_send, ignored);
    }
    if (result == asio::ssl::error::stream_truncated) result = {};
    co_return result;
}

asio::awaitable<bool> probe_splice_alive(std::uint16_t port) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto probe = [&]() -> asio::awaitable<bool> {
        auto [cec] = co_await socket.async_connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), port), use_tuple);
        if (cec) co_return false;
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(probe_request), use_tuple);
        if (wec) co_return false;
        std::array<char, probe_expected.size()> got{};
        auto [rec, rn] = co_await asio::async_read(socket, asio::buffer(got), use_tuple);
        co_return !rec && rn == got.size() && std::string_view(got.data(), rn) == probe_expected;
    };
    auto alive = co_await async::with_time_limit(probe(), splice_probe_time_limit,
                                                 [&] { close_socket(socket); });
    close_socket(socket);
    co_return alive.value_or(false);
}

asio::awaitable<void> SpliceTask::wait_finished() {
    for (;;) {
        bool value_changed = co_await done_.changed();
        if (!value_changed) co_return;  // the task's sender is gone: it has ended
    }
}

SpliceHandle::~SpliceHandle() {
    if (shutdown && shutdown.has_receivers()) shutdown.send(true);
}

std::expected<SpliceHandle, std::string> start_splice(tcp::acceptor listener, std::string token,
                                                      SpliceSettings settings) {
    error_code ec;
    auto endpoint = listener.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    auto executor = listener.get_executor();
    auto [stop_tx, stop_rx] = async::make_watch(false);
    auto [done_tx, done_rx] = async::make_watch(false);
    // Named first: GCC 12 destroys an aggregate passed to a coroutine as a temporary twice.
    LoopbackGate gate = new_loopback_gate(std::move(listener), std::move(token));
    asio::co_spawn(asio::make_strand(executor),
                   run_splice_task(std::move(gate), std::move(settings), std::move(stop_rx),
                                   std::move(done_tx)),
                   asio::detached);
    return SpliceHandle(endpoint.port(), std::move(stop_tx), SpliceTask(std::move(done_rx)));
}

bool splice_is_running(const SpliceHandle& splice) {
    return splice.shutdown && !splice.shutdown.value() && !splice.task.finished();
}

asio::awaitable<void> stop_splice(SpliceHandle splice) {
    if (splice.shutdown.has_receivers()) splice.shutdown.send(true);
    co_await splice.task.wait_finished();
}

}  // namespace tarvo::conn
