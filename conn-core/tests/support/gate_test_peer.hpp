#pragma once
// Test stand-ins for the two ends of a splice: a daemon-like TLS 1.3 server that demands a
// client certificate and speaks WebSocket (echo) or raw bytes, and a runtime with worker threads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarvo::conn::testing {

// An io_context run by worker threads, like the client's shared runtime.
class TestRuntime {
public:
    explicit TestRuntime(int threads = 2);
    ~TestRuntime();
    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the task on a strand and answers its value; throws when it takes longer than `limit`.
    template <class T>
    T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
        if constexpr (std::is_void_v<T>) {
            wait(boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                                       boost::asio::use_future),
                 limit)
                .get();
        } else {
            // Wrapped so that values without a default constructor can pass through a future.
            auto wrapped =
                [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
                co_return co_await std::move(t);
            };
            return std::move(
                *wait(boost::asio::co_spawn(boost::asio::make_strand(io_), wrapped(std::move(task)),
                                            boost::asio::use_future),
                      limit)
                     .get());
        }
    }

private:
    template <class F>
    static F wait(F f, std::chrono::seconds limit) {
        if (f.wait_for(limit) != std::future_status::ready) {
            throw std::runtime_error("test task did not finish in time");
        }
        return f;
    }
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// What the peer saw of one request.
struct PeerRequest {
    std::string method;
    std::string target;
    std::string host;        // the Host field
    std::string after_head;  // bytes that arrived after the head with it
};

// A daemon-like server on 127.0.0.1 with a system-chosen port. By request target:
// - a WebSocket upgrade: echoes every message;
// - "/flood...": writes without end until a write fails;
// - "/half...": reads until the client's close_notify, answers "got:<bytes read>" and closes;
// - "/echo...": after a pause of 200 ms, sends every byte back as it comes until the client's
//   close_notify, then closes;
// - "/deaf...": reads nothing more and keeps the connection for a minute;
// - "/end/<how>[/half]": (with "/half", after the client's close_notify) sends `end_reply()` and
//   ends its side: "notify" with close_notify, "fin" with a bare TCP FIN, "reset" with a reset;
// - anything else: "HTTP/1.1 200 OK" with the body "ok".
class TlsPeer {
public:
    TlsPeer(boost::asio::any_io_executor executor, std::shared_ptr<boost::asio::ssl::context> tls);
    ~TlsPeer();
    std::uint16_t port() const { return port_; }
    std::vector<PeerRequest> requests() const;
    int failed_handshakes() const;
    int accepted() const;
    int floods_ended() const;  // "/flood" connections whose writing failed

    struct State;

private:
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
};

// What "/end/..." sends before it ends: 100,000 bytes, several TLS records.
std::string end_reply();

// Blocking client sockets for tests, with a receive timeout so that a test never hangs.
boost::asio::ip::tcp::socket connect_loopback(
    std::uint16_t port, std::chrono::milliseconds receive_timeout = std::chrono::seconds(15));
void send_all(boost::asio::ip::tcp::socket& socket, std::string_view bytes);
// Everything until end of stream, a reset or the receive timeout; `ended` says whether the
// stream ended (end of stream or reset) rather than timing out.
std::string read_to_end(boost::asio::ip::tcp::socket& socket, bool* ended = nullptr);
// True when nothing can connect to the port any more.
bool port_refuses(std::uint16_t port);

// Waits until `done()` holds, looking every few milliseconds; false when `limit` passed first.
// For a state another thread reaches in its own time: the limit is wide enough for a busy
// machine and costs nothing when the state comes at once.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tarvo::conn::testing
