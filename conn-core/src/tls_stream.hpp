#pragma once
// The TLS client side of a splice or a peek: one TLS connection over a TCP socket, driven straight
// through OpenSSL. OpenSSL reads from and writes to the socket itself while the socket has data or
// room, so a copy loop that keeps the data moving never queues on the runtime. Only when the
// socket has nothing to read, or no room for a whole write, does the runtime's own read or write
// take over (into or out of a small buffer of the stream), which, unlike waiting for readiness
// after a failed try, cannot miss a readiness that came in between. One read and one write may be
// under way at once (the two directions of a copy) when both run on one strand. Failures are
// values.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct ssl_st;

namespace tarvo::conn {

// Marks a send as followed at once by more data, which may then wait to fill a segment until a
// send without it (or TCP_NODELAY set again); 0 where the system has no such flag.
#ifdef MSG_MORE
inline constexpr int send_more_flag = MSG_MORE;
#else
inline constexpr int send_more_flag = 0;
#endif

class TlsStream {
public:
    // A client of `config` (its verifier, protocol and certificate settings) over the connected
    // `socket`, which it owns from now on.
    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& config);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    ssl_st* native_handle() { return ssl_.get(); }

    // The server name to send (a DNS name; an IP address literal or an empty name is not sent).
    void set_server_name(const std::string& server_name);

    // The client handshake. Closing the socket ends it with an error.
    boost::asio::awaitable<boost::system::error_code> handshake();

    // Runs `hook` once, when the first bytes the server sent after the handshake are read: the
    // sign that it took this device's certificate. In TLS 1.3 the client's handshake ends before
    // the server has checked that certificate, so a refusal only shows on the first read.
    void on_first_bytes(std::function<void()> hook) { first_bytes_ = std::move(hook); }

    // Some bytes into `buffer`. asio::error::eof once the server's close_notify has come,
    // asio::ssl::error::stream_truncated when the connection ended without one. `before_wait()`
    // runs each time the socket may have to be waited for.
    template <class BeforeWait>
    boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
        boost::asio::mutable_buffer buffer, BeforeWait& before_wait) {
        for (;;) {
            Attempt a = try_read(buffer);
            if (a.need == Need::nothing) co_return std::pair{a.error, a.bytes};
            before_wait();
            boost::system::error_code ec = co_await serve(a.need);
            if (ec) co_return std::pair{ec, std::size_t{0}};
        }
    }

    // All of `bytes`. When `more_follows`, the last part may be held back (to leave in one
    // segment with what follows) until the next write without it, or `push`.
    boost::asio::awaitable<boost::system::error_code> write(boost::asio::const_buffer bytes,
                                                            bool more_follows);

    // Sends what writes with `more_follows` held back.
    void push();

    // True when bytes already read from the socket wait inside the TLS connection.
    bool has_buffered_input() const;

    // Sends close_notify (once) without waiting for the server's: reading goes on.
    boost::asio::awaitable<boost::system::error_code> send_close_notify();
    bool close_notify_sent() const;

    // What one step needs before it can go on: the socket's next bytes, or room in the socket
    // for the bytes that wait in the stream's output.
    enum class Need { nothing, input, output };
    struct Attempt {
        boost::system::error_code error;
        std::size_t bytes = 0;
        Need need = Need::nothing;
    };

    // The same steps for a copy that waits for the socket itself rather than through the
    // runtime. None of them waits: they answer what they need instead.
    // Some bytes into `buffer`, as `read_some` gives them.
    Attempt read_now(boost::asio::mutable_buffer buffer) { return try_read(buffer); }
    // All of `bytes`, encrypted; what the socket had no room for waits in the output.
    Attempt write_now(boost::asio::const_buffer bytes, bool more_follows);
    // close_notify (once); it may wait in the output.
    Attempt close_notify_now();
    // The socket's next bytes go into `begin_input()`'s buffer, and `end_input` tells how many
    // came (0: the end of stream). Meanwhile nothing reads the socket directly.
    boost::asio::mutable_buffer begin_input();
    void end_input(std::size_t received);
    // The output that waits for room in the socket, as one block that stays where it is until
    // `end_output`; empty when nothing waits. What is written meanwhile waits behind it.
    boost::asio::const_buffer begin_output();
    void end_output(bool failed);
    bool output_waiting() const;

    // The socket as OpenSSL reads and writes it, with the buffers the runtime fills and drains.
    struct Io;

private:
    Attempt try_read(boost::asio::mutable_buffer buffer);
    Attempt try_write(boost::asio::const_buffer bytes, bool more_follows);
    // What one call into OpenSSL answered, or what it needs before another try.
    Attempt attempt(int result);
    // Reads into the stream's input buffer, or writes out what waits in its output buffer.
    boost::asio::awaitable<boost::system::error_code> serve(Need need);
    boost::asio::awaitable<boost::system::error_code> flush();

    struct SslFree {
        void operator()(ssl_st* ssl) const;
    };
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<Io> io_;
    std::unique_ptr<ssl_st, SslFree> ssl_;
    std::function<void()> first_bytes_;
};

// The TLS library's words when `error` is one of its own failures (an alert the server sent, a
// certificate this device could not verify, a protocol the two sides do not share): before the
// server's first bytes, such a failure means the handshake was refused. None for anything else
// (a reset, an end of stream, a time limit).
std::optional<std::string> tls_refusal_text(const boost::system::error_code& error);

}  // namespace tarvo::conn
