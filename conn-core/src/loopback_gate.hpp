#pragma once
// Loopback gate: a listener on 127.0.0.1 that lets a connection through only when its request
// line names the listener's secret token under "/s/", strips that prefix, and hands the socket
// with the rewritten head to its one consumer. Every other connection gets the 45-byte 403.
// Runs on the asynchronous runtime; `gate_accept` needs exclusive use of its gate.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "async/mpsc_queue.hpp"
#include "async/semaphore.hpp"
#include "gate_head.hpp"

namespace tarvo::conn {

using GateToken = std::shared_ptr<const std::string>;

inline constexpr std::chrono::seconds gate_head_time_limit{1};
inline constexpr std::size_t gate_permits = 1024;  // sockets whose head is still under examination

// A connection that passed the gate: its socket and the rewritten request head (the rewritten
// request line, then every byte read after it, as received).
struct AdmittedConnection {
    boost::asio::ip::tcp::socket socket;
    std::string head;
};

struct LoopbackGate {
    boost::asio::ip::tcp::acceptor listener;
    std::chrono::steady_clock::duration head_time_limit;
    GateToken token;
    std::shared_ptr<async::CountingSemaphore> permits;
    // The gate keeps a sending end of its own so the queue never reports itself closed.
    async::MpscSender<AdmittedConnection> sender;
    async::MpscReceiver<AdmittedConnection> connections;
};

// A fresh token: 32 random bytes as 64 lower-case hex digits, or
// "the system random source failed".
std::expected<std::string, std::string> new_gate_token();

// Binds a listener on 127.0.0.1 with a port the system chooses, on `executor` or, when that
// is a strand, on the executor under it.
std::expected<boost::asio::ip::tcp::acceptor, std::string> bind_loopback_listener(
    const boost::asio::any_io_executor& executor);

// Wraps a bound listener. Starts nothing: sockets are accepted only inside `gate_accept`.
LoopbackGate new_loopback_gate(boost::asio::ip::tcp::acceptor listener, std::string token);

// Waits for the next admitted connection, accepting new sockets and starting their checks
// meanwhile. Never ends by itself; abandoning (cancelling) it loses nothing.
boost::asio::awaitable<AdmittedConnection> gate_accept(LoopbackGate& gate);

// As `gate_accept`, but the connection is stored in `out` before the wait completes, so that a
// caller racing this wait against another keeps it even when the race discards the result.
boost::asio::awaitable<void> gate_accept_into(LoopbackGate& gate,
                                              std::optional<AdmittedConnection>& out);

// Examines one accepted socket: reads its head within `time_limit`, then queues it or answers
// the refusal. The permit is released before anything is written or queued.
boost::asio::awaitable<void> check_gate_connection(boost::asio::ip::tcp::socket socket,
                                                   async::CountingSemaphore::Permit permit,
                                                   std::chrono::steady_clock::duration time_limit,
                                                   GateToken token,
                                                   async::MpscSender<AdmittedConnection> queue);

// Every byte read until the head is complete (the head and what followed it in the same read),
// or none: end of stream, a read failure, or no terminator within `limit` bytes.
boost::asio::awaitable<std::optional<std::string>> read_request_head(
    boost::asio::ip::tcp::socket& socket, std::size_t limit);

}  // namespace tarvo::conn
