/*
 * Provides a real TLS server on loopback and blocking client helpers for tests. TestRuntime runs
 * an io_context on its threads; TlsPeer accepts there and starts a coroutine per connection, which
 * shakes hands, records the request and then behaves as the request target asks. Requests and
 * counters sit in a State shared by the peer, the accept loop and the connections, and tests read
 * them under its mutex. The client helpers work on the calling thread without the runtime. A
 * TlsPeer must be destroyed while its runtime still runs, because its destructor waits for a task
 * there.
 */
#include "gate_test_peer.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>

namespace tarvo::conn::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
// Errors come back as the first tuple element and are not thrown, so an ordinary disconnect is a
// plain branch in the coroutines.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The work guard keeps run() from returning while there is nothing to do yet.
TestRuntime::TestRuntime(int threads) : work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestRuntime::~TestRuntime() {
    // Stopping does not wait for pending operations, such as the one-minute timer of "/deaf", so
    // the joins return soon.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
}

// Held by shared_ptr because connections may outlive the TlsPeer. The strand orders the use of the
// acceptor, and the mutex guards the list and counters, which connections on several threads and
// the test itself touch. The strand is declared before the acceptor, which is built from it.
struct TlsPeer::State {
    explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)), acceptor(strand) {}
    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;
    std::shared_ptr<asio::ssl::context> tls;
    mutable std::mutex mutex;
    std::vector<PeerRequest> requests;
    int failed = 0;
    int accepted = 0;
    int floods_ended = 0;
};

namespace {

using Tls = asio::ssl::stream<tcp::socket>;

// Serves one connection, with s keeping the state alive meanwhile. A WebSocket upgrade is handled
// first, whatever its target; then the target's prefix picks the behaviour, and any other target
// gets a small 200 reply.
asio::awaitable<void> serve(std::shared_ptr<TlsPeer::State> s, tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    Tls tls(std::move(socket), *s->tls);
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
    {
        // The inner block releases the lock before the next co_await. A coroutine may resume on
        // another thread, and a mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(s->mutex);
        if (hec) {
            ++s->failed;
            co_return;
        }
        ++s->accepted;
    }
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    // Reads just the request head. Bytes that arrived behind it stay in buffer; they are recorded
    // with the request, and the echo and half-close branches take them up.
    auto [rec, rn] = co_await http::async_read_header(tls, buffer, parser, use_tuple);
    if (rec) co_return;
    auto request = parser.release();
    {
        std::lock_guard lock(s->mutex);
        s->requests.push_back({std::string(request.method_string()), std::string(request.target()),
                               std::string(request[http::field::host]),
                               beast::buffers_to_string(buffer.data())});
    }

    if (websocket::is_upgrade(request)) {
        // Works on a reference, so the TLS stream stays in this coroutine. The accept is given the
        // request because its head has already been read.
        websocket::stream<Tls&> ws(tls);
        auto [aec] = co_await ws.async_accept(request, use_tuple);
        if (aec) co_return;
        beast::flat_buffer message;
        for (;;) {
            auto [ec, n] = co_await ws.async_read(message, use_tuple);
            if (ec) co_return;
            // Answers text with text and binary with binary.
            ws.text(ws.got_text());
            auto [wec, wn] = co_await ws.async_write(message.data(), use_tuple);
            if (wec) co_return;
            // Without this the next message would be appended to the old one and both echoed.
            message.consume(message.size());
        }
    }

    if (request.target().starts_with("/flood")) {
        // Sends without pause and without an HTTP head until a write fails. The counter then lets
        // a test see that the break reached this side.
        std::string chunk(64 * 1024, 'f');
        for (;;) {
            auto [ec, n] = co_await asio::async_write(tls, asio::buffer(chunk), use_tuple);
            if (ec) break;
        }
        std::lock_guard lock(s->mutex);
        ++s->floods_ended;
        co_return;
    }

    if (request.target().starts_with("/echo")) {
        // "/echo/keyupdate": every 64th piece goes after a TLS key update that asks the client
        // for one too, which its reading side then has to write.
        const bool key_updates = request.target() == "/echo/keyupdate";
        // A pause first, so that what the client sends backs up on the way.
        asio::steady_timer pause(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(200));
        co_await pause.async_wait(use_tuple);
        // These bytes came in together with the head, so they go back first to keep the order.
        std::string early = beast::buffers_to_string(buffer.data());
        auto [eec, en] = co_await asio::async_write(tls, asio::buffer(early), use_tuple);
        if (eec) co_return;
        std::array<char, 16384> chunk;
        for (std::size_t pieces = 1;; ++pieces) {
            auto [ec, n] = co_await tls.async_read_some(asio::buffer(chunk), use_tuple);
            // A bare TCP end is reported as a different error, so it takes the next line and gets
            // no clean goodbye.
            if (ec == asio::error::eof) break;  // the client's close_notify
            if (ec) co_return;
            // This only schedules the update; the write below sends it ahead of the piece.
            // Counting starts at 1, so the first update comes with piece 64.
            if (key_updates && pieces % 64 == 0 &&
                SSL_key_update(tls.native_handle(), SSL_KEY_UPDATE_REQUESTED) != 1) {
                co_return;
            }
            auto [wec, wn] = co_await asio::async_write(tls, asio::buffer(chunk, n), use_tuple);
            if (wec) co_return;
        }
        co_await tls.async_shutdown(use_tuple);
        co_return;
    }

    if (request.target().starts_with("/end/")) {
        // Ends its side the way the target says, after the reply: "notify" with close_notify,
        // "fin" with a bare TCP FIN (a daemon that was killed), "reset" with a TCP reset. With
        // "/half", it first reads until the client's close_notify.
        std::string_view target = request.target();
        if (target.ends_with("/half")) {
            std::array<char, 8192> chunk;
            for (;;) {
                auto [ec, n] = co_await tls.async_read_some(asio::buffer(chunk), use_tuple);
                if (ec == asio::error::eof) break;
                if (ec) co_return;
            }
        }
        const std::string reply = end_reply();
        auto [wec, wn] = co_await asio::async_write(tls, asio::buffer(reply), use_tuple);
        if (wec) co_return;
        auto& tcp_side = tls.next_layer();
        if (target.starts_with("/end/notify")) {
            co_await tls.async_shutdown(use_tuple);
        } else if (target.starts_with("/end/reset")) {
            // A reset throws away what is still queued to send: wait until the client's system
            // has acknowledged the whole reply, so that only the way of ending differs.
            for (int queued = 1; queued > 0;) {
                // The count includes bytes sent but not yet acknowledged. queued starts at 1 just
                // to enter the loop, and a failing call ends the wait.
                if (::ioctl(tcp_side.native_handle(), SIOCOUTQ, &queued) != 0) break;
                asio::steady_timer tick(co_await asio::this_coro::executor,
                                        std::chrono::milliseconds(1));
                if (queued > 0) co_await tick.async_wait(use_tuple);
            }
            // Lingering for zero seconds makes the close below send a reset where it would send a
            // FIN.
            tcp_side.set_option(asio::socket_base::linger(true, 0), ignored);
        } else {
            // Ends the TCP side with no close_notify before it, so the client sees a cut TLS
            // stream.
            tcp_side.shutdown(tcp::socket::shutdown_send, ignored);
        }
        tcp_side.close(ignored);
        co_return;
    }

    if (request.target().starts_with("/deaf")) {
        // Reads nothing for a minute, so what the client sends fills the buffers on the way.
        asio::steady_timer quiet(co_await asio::this_coro::executor, std::chrono::minutes(1));
        co_await quiet.async_wait(use_tuple);
        co_return;
    }

    if (request.target().starts_with("/half")) {
        // Starts with what came along with the head: 10 bytes there and 8192 later answer
        // "got:8202". The answer goes out after the client has closed its sending side, which
        // shows whether the other direction still works.
        std::size_t total = buffer.size();
        std::array<char, 8192> chunk;
        for (;;) {
            auto [ec, n] = co_await tls.async_read_some(asio::buffer(chunk), use_tuple);
            total += n;
            if (ec == asio::error::eof) break;  // the client's close_notify
            if (ec) co_return;
        }
        std::string answer = "got:" + std::to_string(total);
        auto [wec, wn] = co_await asio::async_write(tls, asio::buffer(answer), use_tuple);
        if (wec) co_return;
        co_await tls.async_shutdown(use_tuple);
        co_return;
    }

    std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    auto [wec, wn] = co_await asio::async_write(tls, asio::buffer(answer), use_tuple);
    if (wec) co_return;
    co_await tls.async_shutdown(use_tuple);
}

asio::awaitable<void> accept_loop(std::shared_ptr<TlsPeer::State> s) {
    for (;;) {
        auto [ec, socket] = co_await s->acceptor.async_accept(use_tuple);
        if (ec) {
            // Closing the acceptor is what ends this loop; after other errors it goes on
            // accepting.
            if (!s->acceptor.is_open()) co_return;
            continue;
        }
        // Each connection gets a strand of its own on the underlying executor, so connections can
        // run side by side while the steps of one stay in order.
        asio::co_spawn(asio::make_strand(s->strand.get_inner_executor()),
                       serve(s, std::move(socket)), asio::detached);
    }
}

}  // namespace

// Port 0 lets the system pick a free port, which is then read back. The socket listens before the
// constructor returns, so a test can connect at once, even if the accept loop has not run yet.
TlsPeer::TlsPeer(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls)
    : state_(std::make_shared<State>(executor)) {
    state_->tls = std::move(tls);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->strand, accept_loop(state_), asio::detached);
}

TlsPeer::~TlsPeer() {
    std::promise<void> closed;
    // The acceptor is closed on its strand because the accept loop uses it there. Waiting means
    // the port no longer listens once the destructor returns; connections already open go on.
    // Called on the runtime's only thread, the wait would never end.
    asio::post(state_->strand, [s = state_, &closed] {
        boost::system::error_code ignored;
        s->acceptor.close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

// Returns a copy, so the caller can go through it while connections add more.
std::vector<PeerRequest> TlsPeer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int TlsPeer::failed_handshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

int TlsPeer::floods_ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->floods_ended;
}

// Counts finished TLS handshakes, not TCP connections.
int TlsPeer::accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::string end_reply() {
    std::string reply(100'000, '\0');
    // Steps through the alphabet by 7, giving a, h, o, v, c and so on. As 7 and 26 share no
    // factor, all 26 letters come before the pattern repeats, so lost or swapped bytes are likely
    // to show.
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i * 7 % 26);
    return reply;
}

namespace {
asio::io_context& blocking_io() {
    static asio::io_context io;  // blocking calls never run it
    return io;
}
}  // namespace

tcp::socket connect_loopback(std::uint16_t port, std::chrono::milliseconds receive_timeout) {
    tcp::socket socket(blocking_io());
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval tv{};
    // Splits the milliseconds: 1500 becomes 1 second and 500,000 microseconds. A timeout of 0
    // means waiting without limit.
    tv.tv_sec = receive_timeout.count() / 1000;
    tv.tv_usec = (receive_timeout.count() % 1000) * 1000;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return socket;
}

void send_all(tcp::socket& socket, std::string_view bytes) {
    asio::write(socket, asio::buffer(bytes));
}

// Collects bytes until the peer closes, an error comes or the receive timeout passes. If given,
// ended is false for the timeout alone, so a reset counts as an end too. It calls recv directly so
// that the timeout appears in errno.
std::string read_to_end(tcp::socket& socket, bool* ended) {
    std::string out;
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
        if (n > 0) {
            out.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (ended) *ended = !timed_out;
        return out;
    }
}

// True only for an active refusal; a successful connect or any other error gives false. If
// something does listen, it sees a connection that closes at once.
bool port_refuses(std::uint16_t port) {
    tcp::socket socket(blocking_io());
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return ec == asio::error::connection_refused;
}

}  // namespace tarvo::conn::testing
