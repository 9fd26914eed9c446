// WebSocket through the loopback gate and splice against the same client connected straight to
// the daemon stand-in over mutual TLS: bulk throughput and round-trip latency, with the ratios.
// For scale, the same client through the plainest extra hop there is: two blocking threads that
// pass its TLS bytes on unread, which shows what one more process hop costs on this machine.
#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "splice.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace tarvo::conn;
using namespace tarvo::conn::testing;

namespace {

constexpr std::size_t bulk_message = 256 * 1024;
constexpr int bulk_messages = 200;  // 50 MiB each way per round
constexpr int round_trips = 6000;
constexpr int round_trip_batch = 100;
constexpr int rounds = 3;

// Bulk: messages written and their echoes read at the same time, so that the figure is the
// steady-state rate of the whole path rather than one message's latency.
template <class Ws>
asio::awaitable<double> bulk_rate(Ws& ws) {
    using namespace asio::experimental::awaitable_operators;
    std::string payload(bulk_message, 'x');
    auto writer = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < bulk_messages; ++i) {
            co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
        }
    };
    auto reader = [&]() -> asio::awaitable<void> {
        beast::flat_buffer reply;
        for (int i = 0; i < bulk_messages; ++i) {
            co_await ws.async_read(reply, asio::use_awaitable);
            reply.consume(reply.size());
        }
    };
    auto start = Clock::now();
    co_await (writer() && reader());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_return static_cast<double>(bulk_message) * bulk_messages / (1024.0 * 1024.0) / seconds;
}

// `n` round trips of a small message, each timed in microseconds.
template <class Ws>
void time_round_trips(Ws& ws, int n, std::vector<double>& samples) {
    beast::flat_buffer reply;
    std::string ping(32, 'p');
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        ws.write(asio::buffer(ping));
        ws.read(reply);
        reply.consume(reply.size());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

using TlsWebSocket = websocket::stream<asio::ssl::stream<tcp::socket>>;

// The WebSocket "/ws/control" over mutual TLS to 127.0.0.1:`port`.
void open_tls_websocket(TlsWebSocket& ws, std::uint16_t port) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1", "/ws/control");
}

// Copies bytes one way until either side ends, then ends the other side's sending.
void pass_on(tcp::socket& from, tcp::socket& to) {
    std::array<char, 8192> buffer;
    boost::system::error_code ec;
    while (!ec) {
        std::size_t n = from.read_some(asio::buffer(buffer), ec);
        if (!ec) asio::write(to, asio::buffer(buffer, n), ec);
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
}

// A relay on 127.0.0.1 in front of `port`: one connection, a blocking thread per direction.
class PlainRelay {
public:
    explicit PlainRelay(std::uint16_t port)
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          page_(io_),
          machine_(io_) {
        thread_ = std::thread([this, port] {
            acceptor_.accept(page_);
            machine_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
            page_.set_option(tcp::no_delay(true));
            machine_.set_option(tcp::no_delay(true));
            std::thread back([this] { pass_on(machine_, page_); });
            pass_on(page_, machine_);
            back.join();
        });
    }
    ~PlainRelay() { thread_.join(); }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;  // never run: blocking calls only
    tcp::acceptor acceptor_;
    tcp::socket page_, machine_;
    std::thread thread_;
};

}  // namespace

int main() {
    // The daemon stand-in runs on a runtime of its own, as a remote machine would; the splice on
    // the client's shared runtime with its worker threads.
    TestRuntime machine(1);
    TestRuntime rt(2);
    TestRuntime client(1);
    TestPki pki = make_test_pki();
    TlsPeer peer(machine.executor(), server_context(pki));
    auto client_tls = client_context(pki);

    auto listener = bind_loopback_listener(rt.executor());
    std::string token = new_gate_token().value();
    SpliceSettings settings{
        .host = "127.0.0.1", .port = peer.port(), .tls = client_tls, .server_name = "127.0.0.1"};
    auto splice = start_splice(std::move(*listener), token, std::move(settings));
    if (!splice) {
        std::fprintf(stderr, "splice did not start: %s\n", splice.error().c_str());
        return 1;
    }

    TlsWebSocket direct(client.io(), *client_tls);
    open_tls_websocket(direct, peer.port());
    PlainRelay relay(peer.port());
    TlsWebSocket relayed(client.io(), *client_tls);
    open_tls_websocket(relayed, relay.port());

    websocket::stream<tcp::socket> spliced(client.io());
    spliced.next_layer().connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), splice->proxy_port));
    spliced.next_layer().set_option(tcp::no_delay(true));
    spliced.handshake("127.0.0.1", "/s/" + token + "/ws/control");

    direct.binary(true);
    spliced.binary(true);
    relayed.binary(true);
    // Bulk: the best of a few rounds each, the paths taking turns.
    double direct_rate = 0, spliced_rate = 0, relayed_rate = 0;
    for (int r = 0; r < rounds; ++r) {
        direct_rate = std::max(direct_rate, client.run(bulk_rate(direct)));
        spliced_rate = std::max(spliced_rate, client.run(bulk_rate(spliced)));
        relayed_rate = std::max(relayed_rate, client.run(bulk_rate(relayed)));
    }
    // Round trips in short batches that take turns between the paths, so that each path meets the
    // same moments of the machine; the median of each path's samples.
    std::vector<double> direct_us, spliced_us, relayed_us;
    for (int done = 0; done < round_trips; done += round_trip_batch) {
        time_round_trips(direct, round_trip_batch, direct_us);
        time_round_trips(spliced, round_trip_batch, spliced_us);
        time_round_trips(relayed, round_trip_batch, relayed_us);
    }
    const double direct_rt = median(direct_us), spliced_rt = median(spliced_us),
                 relayed_rt = median(relayed_us);
    std::printf(
        "WebSocket echo, %zu KiB messages written and read at once (best of %d rounds), "
        "%d-byte round trips (median of %d, in turns):\n",
        bulk_message / 1024, rounds, 32, round_trips);
    std::printf(
        "  throughput  direct %8.1f MiB/s   gate+splice %8.1f MiB/s   ratio %.3f (goal >= 0.9)\n",
        direct_rate, spliced_rate, spliced_rate / direct_rate);
    std::printf(
        "  round trip  direct %8.1f us      gate+splice %8.1f us      ratio %.3f, added %.1f us\n",
        direct_rt, spliced_rt, spliced_rt / direct_rt, spliced_rt - direct_rt);
    std::printf(
        "  a plain blocking relay of the same TLS bytes adds %.1f us a round trip and runs at "
        "%.1f MiB/s; the splice adds %.2fx what it adds (goal at most 1)\n",
        relayed_rt - direct_rt, relayed_rate, (spliced_rt - direct_rt) / (relayed_rt - direct_rt));
    direct.close(websocket::close_code::normal);
    spliced.close(websocket::close_code::normal);
    relayed.close(websocket::close_code::normal);
    return 0;
}
