#include "discover.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "machines_state.hpp"
#include "pair_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_certs.hpp"

namespace tarvo::conn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using testing::run;
using testing::TempDir;

// A folder with a fake `tailscale` put first on the search path.
struct FakeTailscale {
    TempDir dir;
    explicit FakeTailscale(const std::string& script) {
        if (script.empty()) return;  // no program at all
        const fs::path file = dir.path() / "tailscale";
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        ::chmod(file.c_str(), 0755);
    }
    TailscaleRun run(std::chrono::steady_clock::duration limit = 5s) const {
        const char* path = std::getenv("PATH");
        return TailscaleRun{"tailscale", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"), limit};
    }
    fs::path file(const std::string& name) const { return dir.path() / name; }
};

// The script that prints `document` as the status.
std::string printing(const std::string& document) {
    return "cat <<'EOF'\n" + document + "\nEOF";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string candidates_text(const std::expected<std::vector<TailnetCandidate>, DiscoveryError>& r) {
    if (!r) return format_discovery_error(r.error());
    std::string text;
    for (const auto& c : r.value()) text += c.name + "@" + c.host + (c.online ? "+" : "-") + " ";
    return text;
}

TEST(StatusDocument, ReadingRules) {
    struct Case {
        std::string text;
        std::string expected;  // "ok:<peers>" or the start of the error
    } cases[] = {
        {R"({"Self":{"x":1},"Peer":{"a":{"HostName":"h","DNSName":"d.","OS":"linux","Online":true,"TailscaleIPs":["100.1.2.3"],"More":null}}})",
         "ok:1"},
        {R"({})", "ok:0"},
        {R"({"Peer":null})", "ok:0"},
        {R"({"Peer":{"a":{},"a":{"HostName":"later"}}})", "ok:1"},
        {R"({"Peer":{"a":{"TailscaleIPs":null}}})", "invalid type: null"},
        {R"({"Peer":{"a":null}})", "invalid type: null"},
        {R"({"Peer":{"a":{"Online":"yes"}}})", "invalid type: string \"yes\""},
        {R"({"Peer":{"a":{"HostName":"x","HostName":"y"}}})", "duplicate field `HostName`"},
        {R"({"Peer":{}} x)", "trailing characters"},
        {R"({"Peer":)", ""},
        {"[]", "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        auto r = parse_status_document(c.text);
        if (c.expected.starts_with("ok:")) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(std::to_string(r->peers.size()), c.expected.substr(3)) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
            EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
        }
    }
    auto later = parse_status_document(R"({"Peer":{"a":{},"a":{"HostName":"later"}}})");
    EXPECT_EQ(later->peers.front().host_name, "later");
}

TEST(StatusDocument, CandidateFromPeer) {
    struct Case {
        PeerNode peer;
        std::string expected;  // "name@host" or "" for none
    } cases[] = {
        {{"box", "box.tail.ts.net.", "", true, {}}, "box@box.tail.ts.net"},
        {{"", "box.tail.ts.net..", "", true, {}}, "box.tail.ts.net@box.tail.ts.net"},
        {{"box", "...", "", true, {"fd7a::1", "100.64.0.9"}}, "box@100.64.0.9"},
        {{"box", "", "", true, {"fd7a::1"}}, ""},
        {{"box", "", "", true, {}}, ""},
        {{"box", "", "", true, {"1000.1.1.1", "100.1.1.1"}}, "box@100.1.1.1"},
    };
    for (const auto& c : cases) {
        auto candidate = candidate_from_peer(c.peer);
        EXPECT_EQ(candidate ? candidate->name + "@" + candidate->host : "", c.expected);
    }
}

TEST(StatusDocument, NameOrder) {
    std::vector<std::string> names{"Bob", "alice", "Alice", "\xc3\x89mile", "eve", "Zed"};
    std::stable_sort(names.begin(), names.end(), name_order_less);
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "alice", "Bob", "eve", "Zed", "\xc3\x89mile"}));
    EXPECT_TRUE(name_order_less("ab", "abc"));
    EXPECT_FALSE(name_order_less("same", "same"));
}

TEST(ProbeReply, Classification) {
    struct Case {
        std::string head;
        std::string expected;  // "none", "daemon" or "daemon <version>"
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\nServer: tarvod/1.4.2 (linux build)", "daemon 1.4.2(linuxbuild)"},
        {"HTTP/1.1 403 Forbidden\r\nserver :  tarvod/ 2.0 \r\nServer: tarvod/3", "daemon 2.0"},
        {"HTTP/1.1 403 Forbidden\r\nServer: nginx\r\nServer: tarvod/3", "daemon"},
        {"HTTP/1.1 403 Forbidden\r\nX-Other: tarvod/1", "daemon"},
        {"HTTP/1.0 +403\r\nServer: tarvod/" + std::string(80, 'v'), "daemon " + std::string(64, 'v')},
        {"HTTP/1.1 403 Forbidden\r\nServer: Tarvod/1", "daemon"},
        {"HTTP/1.1 403 Forbidden\r\nServer: tarvod/", "daemon"},
        {"HTTP/1.1 101 Switching Protocols\r\nServer: tarvod/1.0", "none"},
        {"HTTP/1.1 200 OK\r\nServer: tarvod/1.0", "none"},
        {"HTTP/2 403", "none"},
        {"SSH-2.0-OpenSSH", "none"},
    };
    for (const auto& c : cases) {
        auto answer = classify_probe_reply(c.head);
        const std::string got = !answer ? "none" : answer->version ? "daemon " + *answer->version : "daemon";
        EXPECT_EQ(got, c.expected) << c.head;
    }
}

TEST(Tailscale, MissingOrFailingProgramIsUnavailable) {
    FakeTailscale missing("");
    FakeTailscale failing("echo '{}'; exit 3");
    for (const FakeTailscale* fake : {&missing, &failing}) {
        auto r = run(read_tailnet(fake->run()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, DiscoveryError::Kind::TailscaleUnavailable);
    }
}

TEST(Tailscale, SlowProgramIsKilledAndReaped) {
    FakeTailscale slow("");
    {
        const fs::path file = slow.file("tailscale");
        std::ofstream(file) << "#!/bin/sh\necho $$ > " << slow.file("pid").string()
                            << "\nsleep 5 &\necho $! > " << slow.file("grandchild").string()
                            << "\nexec sleep 30\n";
        ::chmod(file.c_str(), 0755);
    }
    auto r = run(read_tailnet(slow.run(500ms)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DiscoveryError::Kind::TailscaleUnavailable);
    const pid_t pid = std::stoi(read_text(slow.file("pid")));
    // Reaped: the pid is gone, not a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Its process group went with it.
    const pid_t grandchild = std::stoi(read_text(slow.file("grandchild")));
    // The kill is delivered in the kernel's own time: wait up to 30 s on a busy machine.
    std::string state;
    for (int i = 0; i < 3000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string line;
        std::getline(stat, line);
        state = line.empty() ? "gone" : line.substr(line.rfind(')') + 2, 1);
        if (state == "gone" || state == "Z") break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

TEST(Tailscale, RunsWithoutConsoleInItsOwnSession) {
    FakeTailscale fake("");
    {
        const fs::path file = fake.file("tailscale");
        // stdin must end at once; the stat line gives pid, process group and session.
        std::ofstream(file) << "#!/bin/sh\ncat > /dev/null\necho \"$@\" > " << fake.file("args").string()
                            << "\ncat /proc/$$/stat > " << fake.file("stat").string()
                            << "\nreadlink /proc/$$/fd/0 > " << fake.file("stdin").string()
                            << "\necho '{\"Peer\":null}'\n";
        ::chmod(file.c_str(), 0755);
    }
    auto r = run(read_tailnet(fake.run()));
    ASSERT_TRUE(r) << format_discovery_error(r.error());
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(read_text(fake.file("args")), "status --json\n");
    EXPECT_EQ(read_text(fake.file("stdin")), "/dev/null\n");
    std::istringstream stat(read_text(fake.file("stat")));
    std::string pid, comm, st, ppid, pgrp, session, tty;
    stat >> pid >> comm >> st >> ppid >> pgrp >> session >> tty;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(tty, "0");  // no controlling terminal
}

TEST(Tailscale, PeersInNameOrderAndUnreadableDocumentFails) {
    FakeTailscale good(printing(R"({"Peer":{
        "k1":{"HostName":"Bob","DNSName":"bob.ts.net.","Online":true},
        "k2":{"HostName":"alice","DNSName":"","TailscaleIPs":["100.64.0.2"],"Online":false},
        "k3":{"HostName":"Alice","DNSName":"alice2.ts.net","Online":true},
        "k4":{"HostName":"v6","TailscaleIPs":["fd7a::9"],"Online":true}}})"));
    EXPECT_EQ(candidates_text(run(read_tailnet(good.run()))),
              "Alice@alice2.ts.net+ alice@100.64.0.2- Bob@bob.ts.net+ ");
    FakeTailscale bad(printing(R"({"Peer": nope})"));
    auto r = run(read_tailnet(bad.run()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DiscoveryError::Kind::Parse);
    EXPECT_TRUE(format_discovery_error(r.error()).starts_with("parse: not a tailscale status document: "))
        << format_discovery_error(r.error());
    EXPECT_NE(r.error().text.find(" at line 1 column "), std::string::npos);
}

// A daemon-like listener: TLS, answers every request with `reply`.
testing::PeerOptions probe_options(const std::string& reply) {
    static const testing::TestCert ca = testing::make_ca("probe ca");
    static const testing::TestCert leaf = testing::issue_server_cert(ca);
    testing::PeerOptions o;
    o.serving = &leaf;
    o.signer = &ca;
    o.raw_reply = reply;
    return o;
}

TEST(Discovery, TwoAnsweringPeersOneOfThemPaired) {
    testing::PairPeer daemon(probe_options("HTTP/1.1 403 Forbidden\r\nServer: tarvod/1.4.2 (linux)\r\n\r\n"));
    const std::uint16_t port = daemon.port();
    FakeTailscale fake(printing(R"({"Peer":{
        "a":{"HostName":"zeta","DNSName":"Localhost.","Online":true},
        "b":{"HostName":"","DNSName":"","TailscaleIPs":["fd7a::1","127.0.0.1"],"Online":true},
        "c":{"HostName":"offline","DNSName":"127.0.0.1","Online":false},
        "d":{"HostName":"nothing there","DNSName":"127.0.0.1","Online":true, "TailscaleIPs":[]},
        "e":{"HostName":"v6 only","TailscaleIPs":["fd7a::2"],"Online":true}}})"));
    TempDir data;
    auto state = build_machines_state(data.path());
    // A stored machine at "localhost" with the probed port (letter case aside).
    run(state->store.with([port](MachineStore& store) {
        store.machines.push_back(MachineRecord{"id", "stored", "localhost", port, "", "", ""});
        return 0;
    }));
    std::vector<std::string> trace;
    std::mutex trace_mutex;
    DiscoveryOptions options{fake.run(), port, 2s, 16, [&](const std::string& line) {
                                 std::lock_guard lock(trace_mutex);
                                 trace.push_back(line);
                             }};
    auto rows = run(discover_machines(*state, options));
    ASSERT_TRUE(rows) << rows.error();
    // The trace: the peer list, then one line per probe with the steps it got through.
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_TRUE(trace[0].starts_with("peer list read, 4 peers, after ")) << trace[0];
    std::sort(trace.begin() + 1, trace.end());
    const std::string probed = "probe of 127.0.0.1:" + std::to_string(port) + ": answered after ";
    for (std::size_t i = 1; i < 3; ++i) EXPECT_TRUE(trace[i].starts_with(probed)) << trace[i];
    EXPECT_TRUE(trace[3].starts_with("probe of Localhost:" + std::to_string(port) + ": answered after ")) << trace[3];
    for (const char* step : {"(resolved ", ", connected ", ", handshake done ", ", request sent ", ", reply read "}) {
        for (std::size_t i = 1; i < 4; ++i) EXPECT_NE(trace[i].find(step), std::string::npos) << trace[i];
    }
    std::vector<std::string> seen;
    for (const auto& r : *rows) {
        seen.push_back(r.name + "|" + r.host + "|" + std::to_string(r.port) + "|" +
                       r.daemon_version.value_or("-") + "|" + (r.paired ? "paired" : "new"));
    }
    const std::string p = std::to_string(port);
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1|127.0.0.1|" + p + "|1.4.2(linux)|new",
                                              "nothing there|127.0.0.1|" + p + "|1.4.2(linux)|new",
                                              "zeta|Localhost|" + p + "|1.4.2(linux)|paired"}));
    EXPECT_EQ(daemon.log().requests, 3);
    EXPECT_TRUE(daemon.log().last_head.starts_with("GET /ws/control HTTP/1.1\r\nHost: "));
}

TEST(Discovery, MissingTailscaleAnswersNothingAndBadDocumentRejects) {
    TempDir data;
    auto state = build_machines_state(data.path());
    FakeTailscale missing("");
    std::vector<std::string> trace;
    auto none = run(discover_machines(
        *state, DiscoveryOptions{missing.run(), 9, 2s, 16, [&](const std::string& line) { trace.push_back(line); }}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_TRUE(trace[0].starts_with("peer list tailscale unavailable: could not run tailscale, after ")) << trace[0];
    FakeTailscale bad(printing(R"({"Peer":{"a":{"TailscaleIPs":null}}})"));
    auto rejected = run(discover_machines(*state, DiscoveryOptions{bad.run(), 9, 2s, 16}));
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("parse: not a tailscale status document: invalid type: null"))
        << rejected.error();
}

TEST(Discovery, OtherServersAreNoDaemon) {
    for (const std::string& reply : {std::string("HTTP/1.1 200 OK\r\nServer: tarvod/1\r\n\r\n"),
                                    std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"),
                                    "HTTP/1.1 403 Forbidden\r\nX: " + std::string(9000, 'x'),
                                    std::string("HTTP/1.1 403 Forbidden\r\n")}) {
        testing::PairPeer server(probe_options(reply));
        EXPECT_FALSE(run(probe_daemon("127.0.0.1", server.port(), 2s))) << reply.substr(0, 40);
    }
    EXPECT_FALSE(run(probe_daemon("127.0.0.1", testing::closed_port(), 2s)));
    EXPECT_FALSE(run(probe_daemon("bad host", 9, 2s)));
    EXPECT_FALSE(run(probe_daemon("", 9, 2s)));
}

// Accepts TCP connections, holds each for a while and counts how many are open at once.
struct CountingListener {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::atomic<int> open{0};
    std::atomic<int> most{0};
    std::atomic<int> total{0};
    std::thread thread;
    CountingListener() {
        asio::co_spawn(io, [this]() -> asio::awaitable<void> {
            for (;;) {
                auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
                if (ec) co_return;
                asio::co_spawn(io, hold(std::move(socket)), asio::detached);
            }
        }, asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    asio::awaitable<void> hold(tcp::socket socket) {
        const int now = ++open;
        ++total;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        asio::steady_timer timer(io, 150ms);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        socket.close();
        --open;
    }
    ~CountingListener() {
        io.stop();
        thread.join();
    }
};

TEST(Discovery, AtMostSixteenProbesAtOnce) {
    CountingListener listener;
    std::string peers;
    for (int i = 0; i < 40; ++i) {
        peers += (i ? "," : "") + std::string("\"k") + std::to_string(i) +
                 "\":{\"HostName\":\"m" + std::to_string(i) + "\",\"DNSName\":\"127.0.0.1\",\"Online\":true}";
    }
    FakeTailscale fake(printing("{\"Peer\":{" + peers + "}}"));
    TempDir data;
    auto state = build_machines_state(data.path());
    auto rows = run(discover_machines(*state, DiscoveryOptions{fake.run(), listener.acceptor.local_endpoint().port(), 2s, 16}));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(listener.total, 40);
    EXPECT_LE(listener.most, 16);
    EXPECT_GT(listener.most, 1);
}

}  // namespace
}  // namespace tarvo::conn
