// The splice behind a loopback gate, against real TLS 1.3 peers that demand a client
// certificate: the in-process WebSocket peer, `openssl s_server` and a Python ssl server.
#include "splice.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "gate_test_certs.hpp"
#include "gate_test_peer.hpp"
#include "ring_copy.hpp"
#include "test_paths.hpp"

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace testing;

using WsClient = websocket::stream<tcp::socket>;

WsClient open_websocket(std::uint16_t port, const std::string& target) {
    WsClient ws(connect_loopback(port));
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
    return ws;
}

std::string echo(WsClient& ws, const std::string& message, bool binary) {
    ws.binary(binary);
    ws.write(asio::buffer(message));
    beast::flat_buffer reply;
    ws.read(reply);
    EXPECT_EQ(ws.got_binary(), binary);
    return beast::buffers_to_string(reply.data());
}

struct SpliceFixture : ::testing::Test {
    TestRuntime rt{3};
    TestPki pki = make_test_pki();
    TlsPeer peer{rt.executor(), server_context(pki)};
    std::string token = new_gate_token().value();
    std::optional<SpliceHandle> splice;
    CopyDriver copy_driver = CopyDriver::ring;
    std::function<void(std::optional<std::string>)> handshake_report;

    std::uint16_t start(std::uint16_t machine_port,
                        std::shared_ptr<asio::ssl::context> tls = nullptr,
                        std::chrono::milliseconds write_stall_limit = splice_write_stall_limit,
                        std::chrono::milliseconds connect_time_limit = splice_connect_time_limit) {
        auto listener = bind_loopback_listener(rt.executor());
        EXPECT_TRUE(listener);
        SpliceSettings settings{.host = "127.0.0.1",
                                .port = machine_port,
                                .tls = tls ? tls : client_context(pki),
                                .server_name = "127.0.0.1",
                                .connect_time_limit = connect_time_limit,
                                .write_stall_limit = write_stall_limit,
                                .copy_driver = copy_driver,
                                .handshake_report = handshake_report};
        auto started = start_splice(std::move(*listener), token, std::move(settings));
        EXPECT_TRUE(started);
        splice.emplace(std::move(*started));
        return splice->proxy_port;
    }
    std::string path(const std::string& rest) const { return "/s/" + token + rest; }
};

// The copy's own tests run with each way of waiting: the completion ring (where this system
// has a usable one) and the runtime's reactor.
struct SpliceCopy : SpliceFixture, ::testing::WithParamInterface<CopyDriver> {
    SpliceCopy() { copy_driver = GetParam(); }
    void SetUp() override {
        if (copy_driver == CopyDriver::ring && !ring_copy_available()) GTEST_SKIP() << "no usable completion ring";
    }
};

INSTANTIATE_TEST_SUITE_P(Drivers, SpliceCopy, ::testing::Values(CopyDriver::ring, CopyDriver::runtime),
                         [](const auto& info) {
                             return info.param == CopyDriver::ring ? "ring" : "runtime";
                         });

TEST_P(SpliceCopy, AWebSocketThroughGateAndSpliceReachesThePeerAndEchoes) {
    auto port = start(peer.port());
    auto ws = open_websocket(port, path("/ws/control"));
    EXPECT_EQ(echo(ws, "{\"type\":\"hello\"}", false), "{\"type\":\"hello\"}");
    std::string bulk(300000, '\0');
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 7);
    EXPECT_EQ(echo(ws, bulk, true), bulk);
    ws.close(websocket::close_code::normal);

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/ws/control");
    EXPECT_EQ(requests[0].host, "127.0.0.1:" + std::to_string(port));
}

// What each connection's handshake came to, with either driver: a device certificate of another
// CA is refused by the daemon (its alert, read after this side's handshake ended), this device's
// own is taken once the daemon's first bytes come, and a page that goes away first tells nothing.
TEST_P(SpliceCopy, EachConnectionTellsWhetherTheDaemonTookThisDevice) {
    std::mutex mutex;
    std::vector<std::optional<std::string>> reports;
    handshake_report = [&](std::optional<std::string> refusal) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(refusal));
    };
    auto taken = [&] {
        std::lock_guard lock(mutex);
        return reports;
    };
    TestPki other = make_test_pki();
    auto stranger = client_context(pki);
    stranger->use_certificate_chain(asio::buffer(other.client.cert_pem));
    stranger->use_private_key(asio::buffer(other.client.key_pem), asio::ssl::context::pem);
    auto port = start(peer.port(), stranger);
    auto refused = connect_loopback(port);
    send_all(refused, "GET " + path("/hello") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(read_to_end(refused), "");
    ASSERT_TRUE(eventually([&] { return taken().size() == 1; }));
    ASSERT_TRUE(taken()[0].has_value());
    EXPECT_NE(taken()[0]->find("alert"), std::string::npos) << *taken()[0];

    port = start(peer.port());
    auto answered = connect_loopback(port);
    send_all(answered, "GET " + path("/hello") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(read_to_end(answered).find("ok"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return taken().size() == 2; }));
    EXPECT_EQ(taken()[1], std::nullopt);

    // A page that leaves before the daemon says anything: nothing learnt.
    auto gone = connect_loopback(port);
    send_all(gone, "GET " + path("/deaf") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return peer.requests().size() >= 2; }));
    gone.close();
    auto ws = open_websocket(port, path("/ws/control"));
    EXPECT_EQ(echo(ws, "x", false), "x");
    ASSERT_TRUE(eventually([&] { return taken().size() == 3; }));
    EXPECT_EQ(taken()[2], std::nullopt);
}

TEST_P(SpliceCopy, BytesAfterTheHeadAndHalfClosesPassThroughBothWays) {
    auto port = start(peer.port());
    auto s = connect_loopback(port);
    send_all(s, "POST " + path("/half") + " HTTP/1.1\r\nHost: h\r\n\r\nEARLY");
    std::this_thread::sleep_for(50ms);
    send_all(s, "MORE");
    // Our end of stream reaches the daemon as close_notify; it still answers, then closes.
    s.shutdown(tcp::socket::shutdown_send);
    bool ended = false;
    EXPECT_EQ(read_to_end(s, &ended), "got:9");
    EXPECT_TRUE(ended);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/half");
    EXPECT_EQ(requests[0].host, "h");
}

TEST_F(SpliceFixture, APeerWithACertificateFromAnotherCaIsRefused) {
    TestPki other = make_test_pki();
    TlsPeer impostor(rt.executor(), server_context(other));
    auto port = start(impostor.port());
    auto s = connect_loopback(port);
    send_all(s, "GET " + path("/ws/control") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    bool ended = false;
    EXPECT_EQ(read_to_end(s, &ended), "") << "closed with nothing written";
    EXPECT_TRUE(ended);
    EXPECT_EQ(impostor.accepted(), 0);
    EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(SpliceFixture, AnUnreachableMachineClosesThePageSocketUnanswered) {
    std::uint16_t closed_port = [&] {
        auto l = bind_loopback_listener(rt.executor());
        return l->local_endpoint().port();
    }();
    auto port = start(closed_port);
    auto s = connect_loopback(port);
    send_all(s, "GET " + path("") + " HTTP/1.1\r\n\r\n");
    bool ended = false;
    EXPECT_EQ(read_to_end(s, &ended), "");
    EXPECT_TRUE(ended);
}

TEST_F(SpliceFixture, AMachineThatNeverCompletesTlsIsGivenUpAfterTheTimeLimit) {
    // Accepts TCP through its listen queue and never speaks TLS.
    tcp::acceptor silent(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto port = start(silent.local_endpoint().port(), nullptr, splice_write_stall_limit, 300ms);
    auto s = connect_loopback(port);
    auto started = std::chrono::steady_clock::now();
    send_all(s, "GET " + path("") + " HTTP/1.1\r\n\r\n");
    bool ended = false;
    EXPECT_EQ(read_to_end(s, &ended), "");
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A connection that cannot reach the machine says why, once per connection, in words a person
// reads: a refused TCP connect, and a machine that takes the connection but never speaks TLS.
TEST_F(SpliceFixture, AConnectionThatCannotReachTheMachineTellsWhy) {
    std::mutex mutex;
    std::vector<std::string> told;
    std::vector<std::optional<std::string>> handshakes;
    handshake_report = [&](std::optional<std::string> refusal) {
        std::lock_guard lock(mutex);
        handshakes.push_back(std::move(refusal));
    };
    std::uint16_t closed_port = [&] {
        auto l = bind_loopback_listener(rt.executor());
        return l->local_endpoint().port();
    }();
    tcp::acceptor silent(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string silent_port = std::to_string(silent.local_endpoint().port());
    struct Case {
        std::uint16_t machine_port;
        std::string why;
    };
    const std::vector<Case> cases = {
        {closed_port, "the machine could not be reached: connecting to 127.0.0.1:" +
                          std::to_string(closed_port) + ": Connection refused"},
        {silent.local_endpoint().port(),
         "timed out: the TLS handshake with 127.0.0.1:" + silent_port + " took longer than 300ms"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            told.clear();
        }
        auto tell = [&](std::string why) {
            std::lock_guard lock(mutex);
            told.push_back(std::move(why));
        };
        auto listener = bind_loopback_listener(rt.executor());
        ASSERT_TRUE(listener);
        SpliceSettings settings{.host = "127.0.0.1",
                                .port = c.machine_port,
                                .tls = client_context(pki),
                                .server_name = "127.0.0.1",
                                .connect_time_limit = 300ms,
                                .handshake_report = handshake_report,
                                .reach_report = tell};
        auto started = start_splice(std::move(*listener), token, std::move(settings));
        ASSERT_TRUE(started);
        splice.emplace(std::move(*started));
        auto s = connect_loopback(splice->proxy_port);
        send_all(s, "GET " + path("/ws/control") + " HTTP/1.1\r\nHost: h\r\n\r\n");
        bool ended = false;
        EXPECT_EQ(read_to_end(s, &ended), "");
        EXPECT_TRUE(ended);
        std::lock_guard lock(mutex);
        EXPECT_EQ(told, std::vector<std::string>{c.why});
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(handshakes.empty()) << "no handshake came to anything";
}

TEST_P(SpliceCopy, AStalledWriteClosesTheConnectionButAnIdleOneStaysOpen) {
    auto port = start(peer.port(), nullptr, 300ms);
    auto ws = open_websocket(port, path("/ws/control"));
    std::this_thread::sleep_for(900ms);  // idle for three times the stall limit
    EXPECT_EQ(echo(ws, "still open", false), "still open");

    // A page that never reads while the daemon keeps sending.
    auto s = connect_loopback(port);
    send_all(s, "GET " + path("/flood") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return peer.floods_ended() > 0; }));
    EXPECT_EQ(peer.floods_ended(), 1) << "the daemon side was closed";
    bool ended = false;
    read_to_end(s, &ended);
    EXPECT_TRUE(ended) << "the page side was closed";
    EXPECT_EQ(echo(ws, "unaffected", false), "unaffected");
}

// The descriptors this process holds open.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// However the daemon ends its connection (close_notify, a bare FIN as from a killed daemon, a
// reset), and whether or not the page had ended its sending side first, the page gets every
// byte sent before the end and then its own end of stream.
TEST_P(SpliceCopy, EveryEndOfTheDaemonReachesThePageAfterAllItsBytes) {
    auto port = start(peer.port());
    const std::string reply = end_reply();
    struct Case {
        std::string target;
        bool half_closed;
    };
    std::vector<Case> cases;
    for (const char* how : {"notify", "fin", "reset"}) {
        cases.push_back({std::string("/end/") + how, false});
        cases.push_back({std::string("/end/") + how + "/half", true});
    }
    auto through = [&](const Case& c) {
        auto s = connect_loopback(port);
        send_all(s, "GET " + path(c.target) + " HTTP/1.1\r\nHost: h\r\n\r\n");
        if (c.half_closed) s.shutdown(tcp::socket::shutdown_send);
        bool ended = false;
        std::string got = read_to_end(s, &ended);
        EXPECT_TRUE(ended) << c.target << ": the page's socket never ended";
        EXPECT_EQ(got.size(), reply.size()) << c.target;
        EXPECT_TRUE(got == reply) << c.target << ": bytes lost or changed";
    };
    for (const auto& c : cases) through(c);

    // Nothing is kept of ended connections: no descriptor stays behind after 100 of them.
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 100; ++i) through(cases[static_cast<std::size_t>(i) % cases.size()]);
    // The splice closes its two sockets right after the page saw its end; wait for that.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
        << open_descriptors() << " descriptors open, " << before << " before";
}

// Writes `bytes` to the socket in pieces of changing sizes from a thread of its own, then ends
// its sending side; `written` says how much it could write.
std::thread write_in_pieces(tcp::socket& s, const std::string& bytes, std::size_t& written) {
    return std::thread([&s, &bytes, &written] {
        std::size_t piece = 1;
        while (written < bytes.size()) {
            piece = piece * 7 % 99991 + 1;
            std::size_t n = std::min(piece, bytes.size() - written);
            ssize_t sent = ::send(s.native_handle(), bytes.data() + written, n, MSG_NOSIGNAL);
            if (sent <= 0) return;
            written += static_cast<std::size_t>(sent);
        }
        ::shutdown(s.native_handle(), SHUT_WR);
    });
}

// Also while the daemon keeps asking for key updates, which the splice's reading side answers.
TEST_P(SpliceCopy, BulkBytesGoBothWaysWholeAndInOrderWhileBothSidesSend) {
    // The bytes are made before the connection opens: on a busy machine making them can take
    // longer than the gate waits for a head.
    std::string bytes(6 << 20, '\0');
    std::uint32_t x = 1;
    for (auto& b : bytes) b = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    auto port = start(peer.port());
    for (const char* target : {"/echo", "/echo/keyupdate"}) {
        auto s = connect_loopback(port);
        send_all(s, "POST " + path(target) + " HTTP/1.1\r\nHost: h\r\n\r\n" + bytes.substr(0, 5000));
        std::size_t written = 5000;
        auto writer = write_in_pieces(s, bytes, written);
        bool ended = false;
        std::string back = read_to_end(s, &ended);
        writer.join();
        EXPECT_TRUE(ended) << target << ": the daemon's close reached the page";
        EXPECT_EQ(written, bytes.size()) << target;
        ASSERT_EQ(back.size(), bytes.size()) << target;
        EXPECT_TRUE(back == bytes) << target << ": bytes changed or out of order";
    }
}

TEST_P(SpliceCopy, ADaemonThatStopsReadingIsClosedAfterTheStallLimit) {
    auto port = start(peer.port(), nullptr, 300ms);
    auto s = connect_loopback(port);
    send_all(s, "POST " + path("/deaf") + " HTTP/1.1\r\nHost: h\r\n\r\n");
    // Far more than all the buffers on the way can hold.
    const std::size_t limit = std::size_t{256} << 20;
    std::string chunk(64 * 1024, 'd');
    std::size_t written = 0;
    auto started = std::chrono::steady_clock::now();
    while (written < limit) {
        ssize_t sent = ::send(s.native_handle(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        written += static_cast<std::size_t>(sent);
    }
    EXPECT_LT(written, limit) << "the page side was closed while it still sent";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_P(SpliceCopy, ShutdownClosesThePortWhileSplicedConnectionsGoOn) {
    auto port = start(peer.port());
    auto ws = open_websocket(port, path("/ws/control"));
    EXPECT_EQ(echo(ws, "one", false), "one");

    splice->shutdown.send(false);  // a false value does not stop the loop
    EXPECT_TRUE(rt.run(probe_splice_alive(port)));
    EXPECT_TRUE(splice_is_running(*splice));

    SpliceHandle handle = std::move(*splice);
    splice.reset();
    rt.run(stop_splice(std::move(handle)));
    EXPECT_TRUE(port_refuses(port));
    EXPECT_FALSE(rt.run(probe_splice_alive(port)));
    EXPECT_EQ(echo(ws, "still here", false), "still here");
}

// The process may end while connections still copy or are just ending (the client quits with
// panes open): it then ends cleanly, with no fault from TLS state freed twice, once by the
// process's end and once by a connection's thread as it ends. Run in a child process of its own.
TEST_P(SpliceCopy, TheProcessEndsCleanlyWhileConnectionsStillCopyOrEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto port = start(peer.port());
            std::vector<WsClient> sockets;
            for (int i = 0; i < 8; ++i) {
                sockets.push_back(open_websocket(port, path("/ws/control")));
                echo(sockets.back(), "one", false);
            }
            // Half of them end as the process does.
            for (std::size_t i = 0; i < sockets.size(); i += 2) {
                boost::system::error_code ignored;
                sockets[i].next_layer().close(ignored);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SpliceFixture, DroppingTheHandleStopsTheLoop) {
    auto port = start(peer.port());
    SpliceTask task = std::move(splice->task);
    splice.reset();
    rt.run(task.wait_finished());
    EXPECT_TRUE(port_refuses(port));
}

// A one-connection TCP server on a thread: answers `reply` (or nothing) and waits.
class RawServer {
public:
    explicit RawServer(std::optional<std::string> reply) : acceptor_(io_) {
        tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        if (reply) {
            thread_ = std::thread([this, reply] {
                boost::system::error_code ec;
                auto s = acceptor_.accept(ec);
                if (!ec) asio::write(s, asio::buffer(*reply), ec);
                std::this_thread::sleep_for(1500ms);
            });
        }
    }
    ~RawServer() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

TEST_F(SpliceFixture, ProbeAnswersTrueOnlyForALoopbackGate) {
    auto gate_port = start(peer.port());
    EXPECT_TRUE(rt.run(probe_splice_alive(gate_port)));

    std::uint16_t closed_port = [&] {
        auto l = bind_loopback_listener(rt.executor());
        return l->local_endpoint().port();
    }();
    EXPECT_FALSE(rt.run(probe_splice_alive(closed_port))) << "closed port";

    RawServer other_status("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(rt.run(probe_splice_alive(other_status.port()))) << "another status line";

    RawServer silent(std::nullopt);  // connects through the listen queue, never answers
    auto start_time = std::chrono::steady_clock::now();
    EXPECT_FALSE(rt.run(probe_splice_alive(silent.port()))) << "silent program";
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 3s);
}

// A daemon stand-in of another TLS library, run as a child process: `args` starts it, and the
// first group of `port_line` in a line of its output is its port.
class ServerProcess {
public:
    ServerProcess(std::vector<std::string> args, const std::regex& port_line) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = ::fdopen(out[0], "r");
        char line[512];
        while (out_ && std::fgets(line, sizeof line, out_)) {
            std::cmatch m;
            if (std::regex_search(line, m, port_line)) {
                port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
                break;
            }
        }
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::uint16_t port_ = 0;
};

// `openssl s_server` as a second, independent daemon stand-in, reached with curl.
ServerProcess openssl_server(const std::string& pem_dir) {
    return ServerProcess({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                          pem_dir + "/server.pem", "-key", pem_dir + "/server.key", "-CAfile",
                          pem_dir + "/ca.pem", "-Verify", "1", "-verify_return_error", "-tls1_3",
                          "-www"},
                         std::regex(R"(ACCEPT 127\.0\.0\.1:(\d+))"));
}

// curl's output and exit code.
std::pair<std::string, int> curl(const std::string& url) {
    std::string command = "curl -s -m 15 " + url;
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(SpliceFixture, OpensslServerIsReachedWithCurlAndRefusedWithAForeignCa) {
    auto dir = write_pem_files(pki);
    ServerProcess daemon = openssl_server(dir);
    ASSERT_NE(daemon.port(), 0) << "openssl s_server did not start";
    auto port = start(daemon.port());
    auto [page, code] = curl("http://127.0.0.1:" + std::to_string(port) + path("/"));
    EXPECT_EQ(code, 0);
    EXPECT_NE(page.find("<HTML>"), std::string::npos) << page;
    EXPECT_NE(page.find("TLSv1.3"), std::string::npos) << page;

    auto other_dir = write_pem_files(make_test_pki());
    ServerProcess impostor = openssl_server(other_dir);
    ASSERT_NE(impostor.port(), 0);
    splice.reset();
    auto impostor_port = start(impostor.port());
    auto [nothing, refused_code] =
        curl("http://127.0.0.1:" + std::to_string(impostor_port) + path("/"));
    EXPECT_EQ(nothing, "");
    EXPECT_EQ(refused_code, 52) << "curl: empty reply from server";
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(other_dir);
}

// A daemon of another TLS library: Python's ssl module, which sends its session tickets after
// the handshake. By target it answers `python_daemon_answer` and then resets ("/reset"), or
// waits for the client's close_notify and closes with it unread, so that its system resets
// ("/unread"); either way only once the whole answer has left.
ServerProcess python_daemon(const std::string& pem_dir) {
    return ServerProcess({"python3", TARVO_SOURCE_DIR "/conn-core/tests/tools/tls_end_server.py",
                          pem_dir + "/server.pem", pem_dir + "/server.key", pem_dir + "/ca.pem"},
                         std::regex(R"(^(\d+)\s*$)"));
}
const std::string python_daemon_answer =
    "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nthe last bytes of reply\n";

// Through the gate and the splice: the daemon resets after its answer, and closes with the
// close_notify of a page that half-closed after its head still unread. Every byte of the
// answer reaches the page, then the page's end. Each case runs many times: whether the reset
// comes before the splice has passed the page's half-close on is up to timing here; the test
// below makes it certain.
TEST_P(SpliceCopy, EveryByteBeforeTheResetOfADaemonOfAnotherTlsLibraryReachesThePage) {
    auto dir = write_pem_files(pki);
    ServerProcess daemon = python_daemon(dir);
    ASSERT_NE(daemon.port(), 0) << "the Python daemon did not start";
    auto port = start(daemon.port());
    struct Case {
        std::string target;
        bool half_closed;
    };
    const Case cases[] = {{"/reset", false}, {"/reset", true}, {"/unread", true}};
    for (int round = 0; round < 20; ++round) {
        for (const auto& c : cases) {
            auto s = connect_loopback(port);
            send_all(s, "GET " + path(c.target) + " HTTP/1.1\r\nHost: h\r\n\r\n");
            if (c.half_closed) s.shutdown(tcp::socket::shutdown_send);
            bool ended = false;
            EXPECT_EQ(read_to_end(s, &ended), python_daemon_answer)
                << c.target << (c.half_closed ? " after a half-close" : "");
            EXPECT_TRUE(ended) << c.target << ": the page's socket never ended";
        }
    }
    std::filesystem::remove_all(dir);
}

// Waits until the end of the socket's peer (a reset, or a FIN) has come; false after 15 s.
bool peer_end_came(tcp::socket& s) {
    pollfd p{.fd = s.native_handle(), .events = POLLRDHUP, .revents = 0};
    return ::poll(&p, 1, 15000) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The copy alone, started once the daemon's answer and its reset are both waiting at the
// machine's socket, while the page, which has had nothing yet, half-closes or sends more bytes.
// Passing those on to the daemon fails, its connection being gone; what the daemon sent before
// still reaches the page in full, then the page's end.
TEST_P(SpliceCopy, ThePagesBytesMeetingADaemonThatHasResetLoseNothingOfItsAnswer) {
    auto dir = write_pem_files(pki);
    ServerProcess daemon = python_daemon(dir);
    ASSERT_NE(daemon.port(), 0) << "the Python daemon did not start";
    struct Case {
        const char* name;
        std::string target;
        bool close_notify_first;  // the page's earlier half-close, already passed on
        bool page_half_closes;    // otherwise the page sends more bytes
    };
    const Case cases[] = {
        {"reset, then the page's half-close", "/reset", false, true},
        {"reset, then more bytes of the page", "/reset", false, false},
        {"close_notify unread, then the page's half-close", "/unread", true, true},
    };
    for (const auto& c : cases) {
        auto listener = bind_loopback_listener(rt.executor());
        ASSERT_TRUE(listener);
        tcp::socket page = connect_loopback(listener->local_endpoint().port());
        tcp::socket local = listener->accept();
        tcp::socket machine(rt.io());
        machine.connect(tcp::endpoint(asio::ip::address_v4::loopback(), daemon.port()));
        machine.set_option(tcp::no_delay(true));
        auto tls_config = client_context(pki);
        TlsStream tls(std::move(machine), *tls_config);
        ASSERT_FALSE(rt.run(tls.handshake())) << c.name;
        const std::string head = "GET " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n";
        ASSERT_FALSE(rt.run(tls.write(asio::buffer(head), false))) << c.name;
        if (c.close_notify_first) {
            ASSERT_FALSE(rt.run(tls.send_close_notify())) << c.name;
        }
        ASSERT_TRUE(peer_end_came(tls.socket())) << c.name << ": the daemon never ended";

        if (c.page_half_closes) {
            page.shutdown(tcp::socket::shutdown_send);
        } else {
            send_all(page, "more bytes");
        }
        rt.run(copy_both_ways(local, tls, splice_write_stall_limit, copy_driver));
        local.close();
        bool ended = false;
        EXPECT_EQ(read_to_end(page, &ended), python_daemon_answer) << c.name;
        EXPECT_TRUE(ended) << c.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::conn
