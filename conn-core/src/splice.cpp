#include "splice.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "async/continuation.hpp"
#include "async/time_limit.hpp"
#include "machine_trace.hpp"
#include "pairing_error.hpp"
#include "resolve.hpp"
#include "ring_copy.hpp"

namespace tarvo::conn {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using async::next_step;
constexpr std::string_view probe_request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view probe_expected = "HTTP/1.1 403";

void close_socket(tcp::socket& s) {
    error_code ignored;
    s.close(ignored);
}

// "10s" for whole seconds, otherwise milliseconds.
std::string limit_words(Clock::duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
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

// One copy between the page's socket and the daemon's TLS stream. Its three parts (the two
// directions and the stall watchdog) run side by side on the connection's strand and share this
// record; none of them throws. A direction that ends normally says so and leaves the other
// running, as does the page-to-daemon one when the daemon's connection is gone; any other
// failure stops everything at once.
struct Copy {
    Copy(tcp::socket& l, TlsStream& r, Clock::duration limit, const asio::any_io_executor& ex)
        : local(l), remote(r), write_stall_limit(limit), watchdog_timer(ex) {}

    tcp::socket& local;
    TlsStream& remote;
    Clock::duration write_stall_limit;
    asio::steady_timer watchdog_timer;
    error_code failure;  // the first failure, none while every end was a normal one
    int running = 2;     // directions still copying
    bool stopped = false;
    // When the write under way in each direction must have finished; none while not writing.
    std::optional<Clock::time_point> up_write_deadline, down_write_deadline;

    // A direction reached its end normally; the watchdog ends with the last one.
    void direction_done() {
        if (--running == 0) watchdog_timer.cancel();
    }
    // Passing the page's bytes or its end on to the daemon failed. When the daemon's connection
    // is gone, only this direction ends: the daemon's last bytes may still wait to be read.
    void up_failed(error_code ec) {
        if (daemon_connection_gone(ec)) return direction_done();
        stop(ec);
    }
    // Ends the whole copy. The first failure is the copy's answer. Pending reads and writes on
    // both sockets complete at once (cancelled), and every part looks at `stopped` after each
    // wait, so nothing new is started either.
    void stop(error_code ec) {
        if (stopped) return;
        stopped = true;
        failure = ec;
        error_code ignored;
        local.cancel(ignored);
        remote.socket().cancel(ignored);
        watchdog_timer.cancel();
    }
};

// Page to daemon. The page's end of stream is passed on as a half-close (close_notify, then the
// TCP shutdown of the sending half) and ends this direction only. So does a daemon whose
// connection is found gone on the way (it reset while the page still sent): the other direction
// still has the bytes the daemon sent before to pass on.
asio::awaitable<void> copy_up(Copy& c) {
    std::array<char, splice_copy_buffer_size> buffer;
    bool more_likely = false;  // the last read filled the buffer
    // Bytes that are surely followed by more are sent marked so (MSG_MORE), which lets a burst
    // leave in full segments; what the TLS side holds back is pushed before the read waits.
    auto push = [&] { c.remote.push(); };
    for (;;) {
        auto [ec, n] = co_await read_local(c.local, asio::buffer(buffer), more_likely, push);
        if (c.stopped) co_return;
        if (ec == asio::error::eof) {
            c.up_write_deadline = Clock::now() + c.write_stall_limit;
            error_code sec = co_await c.remote.send_close_notify();
            c.up_write_deadline.reset();
            if (c.stopped) co_return;
            if (!sec) c.remote.socket().shutdown(tcp::socket::shutdown_send, sec);
            if (sec) co_return c.up_failed(sec);
            co_return c.direction_done();
        }
        if (ec) co_return c.stop(ec);
        c.up_write_deadline = Clock::now() + c.write_stall_limit;
        error_code wec = co_await c.remote.write(asio::buffer(buffer, n), more_likely);
        c.up_write_deadline.reset();
        if (c.stopped) co_return;
        if (wec) co_return c.up_failed(wec);
    }
}

// Daemon to page. The daemon's close_notify is passed on as the page socket's half-close and
// ends this direction only. Any other end of the daemon's side (a bare TCP FIN, as from a daemon
// that was killed, or a reset) ends the whole copy; since reads come in order, every byte the
// daemon sent before it has been written to the page by then.
asio::awaitable<void> copy_down(Copy& c) {
    std::array<char, splice_copy_buffer_size> buffer;
    bool held = false;  // the last write to the page was marked as followed by more
    auto push = [&] {
        if (!held) return;
        held = false;
        error_code ignored;  // TCP_NODELAY set again sends what MSG_MORE held back
        c.local.set_option(tcp::no_delay(true), ignored);
    };
    for (;;) {
        auto [ec, n] = co_await c.remote.read_some(asio::buffer(buffer), push);
        if (c.stopped) co_return;
        if (ec == asio::error::eof) {  // close_notify received
            error_code sec;
            c.local.shutdown(tcp::socket::shutdown_send, sec);
            if (sec) co_return c.stop(sec);
            co_return c.direction_done();
        }
        if (ec) co_return c.stop(ec);
        // Bytes already inside the TLS connection most likely make the next read.
        bool more = c.remote.has_buffered_input();
        held = more;  // a send without MSG_MORE sends what was held too
        c.down_write_deadline = Clock::now() + c.write_stall_limit;
        error_code wec = co_await write_local(c.local, asio::buffer(buffer, n), more);
        c.down_write_deadline.reset();
        if (c.stopped) co_return;
        if (wec) co_return c.stop(wec);
    }
}

// A write that makes no progress within the limit means the other side is gone: both sockets are
// closed, which ends every pending operation. Wakes at most once per limit while idle; reads are
// never bounded (a quiet terminal is not a dead one).
asio::awaitable<void> watch_write_stalls(Copy& c) {
    for (;;) {
        if (c.stopped || c.running == 0) co_return;
        auto now = Clock::now();
        auto next = now + c.write_stall_limit;
        for (auto deadline : {c.up_write_deadline, c.down_write_deadline}) {
            if (!deadline) continue;
            if (*deadline <= now) {
                c.stop(asio::error::timed_out);
                close_socket(c.local);
                close_socket(c.remote.socket());
                co_return;
            }
            next = std::min(next, *deadline);
        }
        c.watchdog_timer.expires_at(next);
        co_await c.watchdog_timer.async_wait(use_tuple);  // cancelled when the copy ends
    }
}

// Serves one admitted connection on a thread of its own, from the dial to its last byte, on a
// runtime only it runs: a socket that becomes ready wakes that thread, which runs the copy at
// once, with no hand-off to another thread and no queue between the wake-up and the copy. A
// thread that cannot be made closes the connection, as any other failure does.
void serve_on_own_thread(tcp::socket page, std::string head, SpliceSettings settings) {
    error_code ec;
    const tcp protocol = page.local_endpoint(ec).protocol();
    if (ec) return;
    const int fd = page.release(ec);
    if (ec) return;
    try {
        std::thread([fd, protocol, head = std::move(head), settings = std::move(settings)]() mutable {
            asio::io_context io(1);
            tcp::socket own(io);
            error_code aec;
            own.assign(protocol, fd, aec);
            if (aec) {
                ::close(fd);
                return;
            }
            asio::co_spawn(io, splice_connection(std::move(own), std::move(head), std::move(settings)),
                           asio::detached);
            io.run();
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

asio::awaitable<void> run_splice_task(LoopbackGate gate, SpliceSettings settings,
                                      async::WatchReceiver<bool> shutdown,
                                      async::WatchSender<bool> done) {
    co_await run_splice(std::move(gate), std::move(settings), std::move(shutdown));
    (void)done;  // dropped with this frame: the task's end is seen by `SpliceTask`
}

}  // namespace

bool daemon_connection_gone(const error_code& ec) {
    return ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::not_connected || ec == asio::error::connection_aborted;
}

asio::awaitable<error_code> connect_to_machine(tcp::socket& socket, const std::string& host,
                                               std::uint16_t port) {
    auto resolved = co_await resolve_host(host, port);
    if (resolved.error) co_return resolved.error;
    if (resolved.endpoints.empty()) co_return asio::error::host_not_found;
    auto [cec, endpoint] = co_await asio::async_connect(socket, resolved.endpoints, use_tuple);
    if (cec) co_return cec;
    error_code nodelay;
    socket.set_option(tcp::no_delay(true), nodelay);
    co_return nodelay;
}

asio::awaitable<void> run_splice(LoopbackGate gate, SpliceSettings settings,
                                 async::WatchReceiver<bool> shutdown) {
    using namespace asio::experimental::awaitable_operators;
    auto stop = [&] { return !shutdown.sender_alive() || shutdown.borrow_and_update(); };
    while (!stop()) {
        // gate_accept_into keeps a connection it took even when this race discards its result;
        // the shutdown signal is looked at first afterwards.
        std::optional<AdmittedConnection> admitted;
        co_await (shutdown.changed() || gate_accept_into(gate, admitted));
        if (stop()) break;
        if (admitted) {
            serve_on_own_thread(std::move(admitted->socket), std::move(admitted->head), settings);
        }
    }
    // Drop the gate now: the port closes and queued connections are closed unanswered.
    { LoopbackGate dropped = std::move(gate); }
}

asio::awaitable<void> splice_connection(tcp::socket page, std::string head,
                                        SpliceSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    const std::string target = settings.host + ":" + std::to_string(settings.port);
    trace_machine("splice to " + target + " admitted");
    auto unreachable = [&](const PairingError& why) {
        if (settings.reach_report) settings.reach_report(format_pairing_error(why));
    };
    tcp::socket socket(executor);
    auto connected =
        co_await async::with_time_limit(connect_to_machine(socket, settings.host, settings.port),
                                        settings.connect_time_limit, [&] { close_socket(socket); });
    if (!connected) {
        co_return unreachable(PairingError::Timeout{"connecting to " + target +
                                                    " took longer than " +
                                                    limit_words(settings.connect_time_limit)});
    }
    if (*connected) {
        co_return unreachable(
            PairingError::Unreachable{"connecting to " + target + ": " + connected->message()});
    }

    trace_machine("splice to " + target + " connected");
    // Until the daemon's first bytes, a failure of the TLS library's own is the handshake's
    // refusal; the first bytes tell that it was taken.
    bool answered = false;
    auto refused = [&](const error_code& ec) {
        if (answered || !settings.handshake_report) return;
        if (auto words = tls_refusal_text(ec)) settings.handshake_report(std::move(words));
    };
    TlsStream tls(std::move(socket), *settings.tls);
    tls.set_server_name(settings.server_name);
    if (settings.handshake_report || machine_trace_on()) {
        tls.on_first_bytes([&] {
            answered = true;
            trace_machine("splice to " + target + " first bytes of the daemon");
            if (settings.handshake_report) settings.handshake_report(std::nullopt);
        });
    }
    auto handshake = co_await async::with_time_limit(tls.handshake(), settings.connect_time_limit,
                                                     [&] { close_socket(tls.socket()); });
    if (!handshake) {
        co_return unreachable(PairingError::Timeout{"the TLS handshake with " + target +
                                                    " took longer than " +
                                                    limit_words(settings.connect_time_limit)});
    }
    if (*handshake) {
        if (tls_refusal_text(*handshake)) co_return refused(*handshake);
        co_return unreachable(PairingError::Unreachable{"the TLS handshake with " + target + ": " +
                                                        handshake->message()});
    }

    trace_machine("splice to " + target + " TLS handshake done");
    auto written = co_await async::with_time_limit(tls.write(asio::buffer(head), false),
                                                   settings.write_stall_limit,
                                                   [&] { close_socket(tls.socket()); });
    if (!written) co_return;
    if (*written) co_return refused(*written);

    error_code failure =
        co_await copy_both_ways(page, tls, settings.write_stall_limit, settings.copy_driver);
    refused(failure);
    close_socket(page);
    close_socket(tls.socket());
    trace_machine("splice to " + target + " closed" + (failure ? ": " + failure.message() : ""));
}

asio::awaitable<error_code> copy_both_ways(tcp::socket& local, TlsStream& remote,
                                           Clock::duration write_stall_limit, CopyDriver driver) {
    using namespace asio::experimental::awaitable_operators;
    error_code mode;
    local.non_blocking(true, mode);
    if (mode) co_return mode;

    std::optional<error_code> ringed;
    if (driver == CopyDriver::ring) ringed = ring_copy(local, remote, write_stall_limit);
    error_code failure;
    if (ringed) {
        failure = *ringed;
    } else {
        Copy c(local, remote, write_stall_limit, co_await asio::this_coro::executor);
        try {
            co_await (copy_up(c) && copy_down(c) && watch_write_stalls(c));
        } catch (const std::exception&) {
            c.stop(asio::error::no_memory);  // the parts never throw but for a failed allocation
        }
        failure = c.failure;
    }

    // Both sending sides are shut down whatever happened; failures are of no interest now. The
    // page then sees its end of stream after every byte it was sent.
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
    // A daemon that closed without close_notify ended the copy as any end does.
    if (failure == asio::ssl::error::stream_truncated) co_return error_code{};
    co_return failure;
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
