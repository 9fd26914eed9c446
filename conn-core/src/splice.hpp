#pragma once
// Splice: joins the page's loopback connections to one machine's daemon. The accept loop takes
// connections from a loopback gate; each one gets its own mutually authenticated TLS 1.3
// connection to the machine, the rewritten request head, and then bytes copied both ways.
// A connection that cannot be spliced is closed; only what its TLS handshake says of the machine
// is told, to the settings' `handshake_report`. The accept loop runs on
// the asynchronous runtime; every connection runs on a thread of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/watch.hpp"
#include "loopback_gate.hpp"
#include "tls_stream.hpp"

namespace tarvo::conn {

inline constexpr std::chrono::seconds splice_connect_time_limit{10};
// A write that makes no progress for this long means the other side is gone: the connection is
// closed rather than left half-dead. Reads are never bounded: a quiet terminal is not dead.
inline constexpr std::chrono::seconds splice_write_stall_limit{30};
inline constexpr std::chrono::seconds splice_probe_time_limit{1};
// What one read of a connection's copy takes at most, in each direction, with either driver.
inline constexpr std::size_t splice_copy_buffer_size = 8192;

// True for a failure to send to the daemon that means its connection is gone (a reset, or what a
// send answers after one). What the daemon sent before it can still be read: with either driver
// the page-to-daemon direction then ends alone, and the other one passes those bytes on to the
// page before it meets the daemon's end.
bool daemon_connection_gone(const boost::system::error_code& ec);

// What a copy waits with: the runtime it runs on, or a completion ring on the calling thread,
// which it then blocks (for a runtime that nothing else runs; the runtime's copy where the
// system has no usable ring).
enum class CopyDriver { runtime, ring };

struct SpliceSettings {
    std::string host;  // DNS name or IP address literal, as stored
    std::uint16_t port = 0;
    // TLS 1.3 client configuration: the machine's CA pinned, this device's certificate and key.
    std::shared_ptr<boost::asio::ssl::context> tls;
    // TLS server name (the daemon's server name for `host`); not sent when it is an IP literal.
    std::string server_name;
    // Bounds the TCP connect (name resolution included) and, afresh, the TLS handshake.
    std::chrono::steady_clock::duration connect_time_limit = splice_connect_time_limit;
    std::chrono::steady_clock::duration write_stall_limit = splice_write_stall_limit;
    // A connection's copy waits through the kernel's completion ring on the connection's own
    // thread where the system has a usable one (ring_copy.hpp); `runtime` keeps the runtime's
    // reactor, as where it has none.
    CopyDriver copy_driver = CopyDriver::ring;
    // Told, on the connection's own thread, what each connection's handshake came to: the
    // refusal's words (the machine refused this device's certificate, or the TLS library failed
    // before the daemon's first bytes), or none once the daemon's first bytes came. A connection
    // that ends before either (no connection, a time limit, a daemon closing unanswered) tells
    // nothing. Empty: nobody listens.
    std::function<void(std::optional<std::string> refusal)> handshake_report;
    // Told, on the connection's own thread, why a connection could not reach the machine at all,
    // as a person reads it: its TCP connect failed or ran out of time, or its TLS handshake ran
    // out of time. The next connection the daemon answers is told to `handshake_report` as
    // taken. Empty: nobody listens.
    std::function<void(std::string why)> reach_report;
};

// The accept loop: splices every connection the gate admits until the shutdown signal turns
// true or its sender is gone. Owns the gate; its port closes when the loop ends.
boost::asio::awaitable<void> run_splice(LoopbackGate gate, SpliceSettings settings,
                                        async::WatchReceiver<bool> shutdown);

// One spliced connection: connect, TLS handshake, the head, then the copy. No result.
boost::asio::awaitable<void> splice_connection(boost::asio::ip::tcp::socket page, std::string head,
                                               SpliceSettings settings);

// Copies both ways until both directions ended (each end of stream passed on as a half-close:
// close_notify then TCP shutdown towards the daemon) or one failed; then shuts down both
// sending sides. Any end of the daemon's side other than close_notify (a bare FIN, a reset) ends
// the whole copy once every byte received before it has been passed on, also when the page's
// bytes or its half-close meet it first. Answers success, also for a TLS peer that closed
// without close_notify.
boost::asio::awaitable<boost::system::error_code> copy_both_ways(
    boost::asio::ip::tcp::socket& local, TlsStream& remote,
    std::chrono::steady_clock::duration write_stall_limit = splice_write_stall_limit,
    CopyDriver driver = CopyDriver::runtime);

// Connects to `host`:`port` (name resolution included) and sets TCP_NODELAY on the socket.
boost::asio::awaitable<boost::system::error_code> connect_to_machine(
    boost::asio::ip::tcp::socket& socket, const std::string& host, std::uint16_t port);

// True when a loopback gate answers on 127.0.0.1:`port` (its 403 to a request without the
// token); false for anything else. Finishes within one second.
boost::asio::awaitable<bool> probe_splice_alive(std::uint16_t port);

// The handle of a running accept loop, as the machine commands keep it.
class SpliceTask {
public:
    explicit SpliceTask(async::WatchReceiver<bool> done) : done_(std::move(done)) {}
    bool finished() const { return !done_.sender_alive(); }
    // Completes once the accept loop has ended and its port is closed.
    boost::asio::awaitable<void> wait_finished();

private:
    async::WatchReceiver<bool> done_;
};

// A started splice: its port, the sending side of its shutdown signal and its task. Dropping the
// handle sets the shutdown signal (when the loop still listens) without waiting.
struct SpliceHandle {
    std::uint16_t proxy_port;
    async::WatchSender<bool> shutdown;
    SpliceTask task;

    SpliceHandle(std::uint16_t port, async::WatchSender<bool> s, SpliceTask t)
        : proxy_port(port), shutdown(std::move(s)), task(std::move(t)) {}
    SpliceHandle(SpliceHandle&&) noexcept = default;
    SpliceHandle& operator=(SpliceHandle&&) = delete;
    ~SpliceHandle();
};

// Wraps a bound listener in a gate and starts `run_splice` on it. Fails only when the
// listener's port cannot be read (the error's text).
std::expected<SpliceHandle, std::string> start_splice(boost::asio::ip::tcp::acceptor listener,
                                                      std::string token, SpliceSettings settings);

// True while the shutdown signal is still false and the accept loop has not ended.
bool splice_is_running(const SpliceHandle& splice);

// Sets the shutdown signal and waits until the accept loop has ended. Never fails.
boost::asio::awaitable<void> stop_splice(SpliceHandle splice);

}  // namespace tarvo::conn
