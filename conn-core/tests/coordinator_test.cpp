// The update coordinator client against a scripted HTTP server on 127.0.0.1 (the daemon port
// pointed at it), the release check against the release server, and the readers of the
// coordinator's answers and of the compiled release.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "localdaemon/coordinator.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/fake_image.hpp"

using namespace tarvo::conn;
using namespace tarvo::conn::localdaemon;
using tarvo::conn::testing::ReleasePeer;
using tarvo::conn::testing::run;

namespace {

// Answers one connection with `answer` (none: silence until the client hangs up) and keeps the
// request head it read.
class ScriptedHttp {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads it
    // back. The socket is already listening when the constructor returns, so a client may connect
    // before the thread reaches accept. The port goes into the environment, where the coordinator
    // client looks for it.
    explicit ScriptedHttp(std::optional<std::string> answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::setenv("TARVO_DAEMON_PORT", std::to_string(port_).c_str(), 1);
        // The answer moves into the thread, but the sockets and the request stay members reached
        // through this, so the object must outlive the thread. The join in the destructor sees to
        // that.
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            // Reading byte by byte stops right at the blank line that ends the head, so nothing
            // past it is consumed.
            char c = 0;
            while (request_.find("\r\n\r\n") == std::string::npos && ::read(peer, &c, 1) == 1) request_ += c;
            if (answer) {
                // One write may take just a part of the answer, so the rest is sent until nothing
                // remains or the client has gone.
                std::string_view rest = *answer;
                while (!rest.empty()) {
                    const ssize_t put = ::write(peer, rest.data(), rest.size());
                    if (put <= 0) break;
                    rest.remove_prefix(static_cast<std::size_t>(put));
                }
            } else {
                // Blocks until the client closes its end, which leaves the client's own time limit
                // to end the call.
                while (::read(peer, &c, 1) > 0) {
                }
            }
            ::close(peer);
        });
    }
    // Shutting the listener down wakes a thread still waiting in accept when no client came; it
    // then returns and the join can finish. The descriptor is closed after the join, so its number
    // can't be reused while the thread still holds it.
    ~ScriptedHttp() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::unsetenv("TARVO_DAEMON_PORT");
    }
    const std::string& request() const { return request_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string request_;
};

// Content-Length tells the client the body's size before it reads a byte of it, which is how a
// declared oversized answer is produced.
std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Without a declared length the client learns the size just by reading. A body of 4,097 bytes goes
// out as four chunks of 1000 bytes, each headed 3e8, one of 97 headed 61, and the closing 0.
std::string chunked(const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string part = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A capability body padded with spaces to `size` bytes.
std::string padded(std::size_t size) {
    // Spaces after a JSON value are allowed, so the padded body still parses and its size is the
    // one thing that changes. The size must not be below the length of the object, or resize would
    // cut it.
    std::string body = R"({"coordinator":1,"pid":77,"version":"0.805.1"})";
    body.resize(size, ' ');
    return body;
}

// The installable test image with a coordinator trailer, started as the installer starts the
// daemon, on a free port that the daemon port then names.
class CoordinatorImage {
public:
    // Copies the test daemon with a trailer that holds the coordinator script, then runs the copy
    // as a child process. The arguments are built before the fork, so the child has nothing left
    // to do but exec. If the exec fails, the child exits with 127, and running() ends the wait
    // early.
    explicit CoordinatorImage(const nlohmann::json& coordinator) {
        std::ifstream in(TARVO_FAKE_DAEMON, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto image = dir_.path() / "tarvod";
        // The stream is a temporary and closes at the end of this statement. Linux refuses to
        // execute a file that is still open for writing, so it must be closed before the fork.
        std::ofstream(image, std::ios::binary)
            << tarvo::fake_image::with_trailer(bytes, {{"version", "0.805.2"}, {"coordinator", coordinator}});
        ::chmod(image.c_str(), 0755);
        port_ = free_port();
        const std::string addr = "127.0.0.1:" + std::to_string(port_);
        const std::string state = (dir_.path() / "state.json").string();
        const std::string pki = (dir_.path() / "pki").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(image.c_str(), image.c_str(), "-addr", addr.c_str(), "-state", state.c_str(), "-pki", pki.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setenv("TARVO_DAEMON_PORT", std::to_string(port_).c_str(), 1);
        // Listening once a connection is taken (a minute at most, or until it ended).
        for (int i = 0; i < 3000 && !listening() && running(); ++i) ::usleep(20'000);
    }
    ~CoordinatorImage() {
        ::unsetenv("TARVO_DAEMON_PORT");
        // The check for a positive pid matters because kill with -1 would signal every process
        // this user may signal. running() comes first so that a child already reaped, whose number
        // may belong to another process by now, is not signalled.
        if (pid_ > 0 && running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // exec keeps the process id, so the forked child's id is the one the image itself reports.
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Opens a real connection and closes it at once, so the image must accept connections that
    // carry no request.
    bool listening() const {
        const int fd = connect_to(port_);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    // Reaps the child without waiting. The result is remembered in ended_, because a second
    // waitpid on a reaped child returns an error, which would look like a process still running.
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Sends the shutdown request as built and answers all the image sent back.
    std::string send(const ShutdownRequest& request) const {
        // Written by hand from the request's own method, content type and body, so the image sees
        // just what the builder made. The reply is read until the image closes the connection; an
        // empty string means it closed without answering.
        const int fd = connect_to(port_);
        const std::string bytes = request.method + " /local/daemon-update HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                  "Content-Type: " + request.content_type + "\r\nContent-Length: " +
                                  std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n" + request.body;
        (void)::write(fd, bytes.data(), bytes.size());
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return answer;
    }

private:
    // The caller owns the returned descriptor and closes it. On failure the socket is closed here
    // and -1 is returned.
    static int connect_to(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        return -1;
    }
    // Binds to port 0 to have the kernel choose a port, then closes the socket so the image can
    // bind that number itself.
    static std::uint16_t free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    tarvo::conn::testing::TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ended_ = false;
};

}  // namespace

TEST(CoordinatorImage, CapabilityAnswers) {
    // get names the script entry the image plays for the capability request. The words pid, other
    // pid and none stand for readable answers; anything else is the start of the expected error
    // text.
    struct Case {
        const char* get;
        std::string outcome;  // "pid": the image's own capability, "other pid", "none", else the error
    } cases[] = {
        {"capability", "pid"},
        {"wrong-pid", "other pid"},
        {"404", "none"},
        {"500", "coordinator capability refused"},
        {"coordinator-2", "unknown coordinator capability"},
        {"extra-key", "unknown field `extra`, expected one of `coordinator`, `pid`, `version`"},
        {"two-part", "noncanonical release version"},
        {"oversized-declared", "oversized update response"},
        {"oversized-chunked", "oversized update response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.get);
        // A new image for each case, since the script is fixed in the trailer when the file is
        // written.
        CoordinatorImage image(nlohmann::json{{"get", c.get}});
        ASSERT_TRUE(image.listening());
        auto got = run(fetch_coordinator_capability());
        if (c.outcome == "pid" || c.outcome == "other pid" || c.outcome == "none") {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            // Two levels again: the outer one fails on a refused or malformed answer, the inner
            // one is empty when the daemon has no coordinator, which is how a 404 reads.
            ASSERT_EQ(got->has_value(), c.outcome != "none");
            if (c.outcome == "none") continue;
            // Compares two truth values, so wrong-pid passes just when the reported id differs
            // from the child's.
            EXPECT_EQ((*got)->pid == image.pid(), c.outcome == "pid");
            EXPECT_EQ((*got)->version, "0.805.2");
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().text().starts_with(c.outcome)) << got.error().text();
        }
    }
}

TEST(CoordinatorImage, ShutdownReplies) {
    struct Case {
        const char* shutdown;
        std::string status;  // the status line's start; empty: dropped
        std::string body;
        std::string empty_reply;  // parse_empty_reply: empty when read, else the start of its error
    } cases[] = {
        {"accept", "HTTP/1.1 200", "{}", ""},
        {"array", "HTTP/1.1 200", "[]", ""},
        {"member", "HTTP/1.1 200", R"({"a":1})", "unknown field `a`, there are no fields"},
        {"404", "HTTP/1.1 404", R"({"error":"refused"})", ""},
        {"500", "HTTP/1.1 500", R"({"error":"refused"})", ""},
        {"drop", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shutdown);
        CoordinatorImage image(nlohmann::json{{"shutdown", c.shutdown}});
        ASSERT_TRUE(image.listening());
        // The endpoint takes its port from the environment, so it is asked for after the image has
        // set it.
        auto endpoint = coordinator_endpoint();
        ASSERT_TRUE(endpoint.has_value());
        // A request for another process is refused, whatever the script.
        const std::string wrong = image.send(*build_shutdown_request(*endpoint, image.pid() + 1));
        EXPECT_TRUE(wrong.starts_with("HTTP/1.1 400")) << wrong;
        // The same request with the right pid, sent over a second connection; the refused one
        // before it must not have used up the scripted answer.
        const std::string answer = image.send(*build_shutdown_request(*endpoint, image.pid()));
        if (c.status.empty()) {
            EXPECT_EQ(answer, "");
            continue;
        }
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        // Skips the four bytes of the blank line, so what remains is the body alone.
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, c.body);
        // A refusal carries an error object instead of an empty reply, so just the bodies of 200
        // answers go through the parser.
        if (c.status != "HTTP/1.1 200") continue;
        auto read = parse_empty_reply(body);
        EXPECT_EQ(read.has_value(), c.empty_reply.empty());
        if (!read) {
            EXPECT_TRUE(read.error().starts_with(c.empty_reply)) << read.error();
        }
    }
}

TEST(CoordinatorImage, AnAcceptedShutdownEndsTheImageAfterItsDelay) {
    CoordinatorImage image(nlohmann::json{{"shutdown", "accept"}, {"exit_after_ms", 200}});
    ASSERT_TRUE(image.listening());
    auto endpoint = coordinator_endpoint();
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_TRUE(image.send(*build_shutdown_request(*endpoint, image.pid())).starts_with("HTTP/1.1 200"));
    bool ended = false;
    // Polls every 20 ms, 3000 times at most, so an image that stays alive fails the test after
    // about a minute and does not hang it.
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = !image.running();
        if (!ended) ::usleep(20'000);
    }
    EXPECT_TRUE(ended) << "the image exits after an accepted shutdown";
    // Without a delay it stays.
    CoordinatorImage staying(nlohmann::json{{"shutdown", "accept"}});
    ASSERT_TRUE(staying.listening());
    // The endpoint was built for the first image and can be reused: send() connects to its own
    // image's port and takes just the method, content type and body from the request.
    EXPECT_TRUE(staying.send(*build_shutdown_request(*endpoint, staying.pid())).starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(staying.running());
}

TEST(Coordinator, CapabilityAnswers) {
    const std::string good = R"({"coordinator":1,"pid":77,"version":"0.805.1"})";
    // pid has three meanings: a number is the expected capability, 0 a successful answer without a
    // coordinator, and none a failed call whose text starts with error. The limit is tested on
    // both sides: 4,096 bytes are read and 4,097 refused, with the length declared and in chunks.
    // The server error carries a good body, so the status alone must refuse it.
    struct Case {
        const char* what;
        std::optional<std::string> answer;  // none: silence
        std::optional<std::uint32_t> pid;   // read: the capability's pid; 0: no coordinator
        std::string error;                  // failed: the start of its text
    } cases[] = {
        {"a capability", reply(200, good), 77, ""},
        {"the array form", reply(200, R"([1,78,"0.805.1"])"), 78, ""},
        {"4,096 bytes", reply(200, padded(4096)), 77, ""},
        {"no coordinator", reply(404, "not here"), 0, ""},
        {"a server error", reply(500, good), std::nullopt, "coordinator capability refused"},
        {"coordinator 2", reply(200, R"({"coordinator":2,"pid":77,"version":"0.805.1"})"), std::nullopt,
         "unknown coordinator capability"},
        {"pid 0", reply(200, R"({"coordinator":1,"pid":0,"version":"0.805.1"})"), std::nullopt,
         "unknown coordinator capability"},
        {"an extra key", reply(200, R"({"coordinator":1,"pid":77,"version":"0.805.1","x":1})"), std::nullopt,
         "unknown field `x`, expected one of `coordinator`, `pid`, `version`"},
        {"trailing bytes", reply(200, good + " x"), std::nullopt, "trailing characters"},
        {"two parts", reply(200, R"({"coordinator":1,"pid":77,"version":"0.805"})"), std::nullopt,
         "noncanonical release version"},
        {"4,097 bytes declared", reply(200, padded(4097)), std::nullopt, "oversized update response"},
        {"4,097 bytes chunked", chunked(padded(4097)), std::nullopt, "oversized update response"},
        {"silence", std::nullopt, std::nullopt, "Operation timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttp server(c.answer);
        auto got = run(fetch_coordinator_capability());
        if (c.pid) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(got->has_value(), *c.pid != 0);
            if (*got) {
                EXPECT_EQ((*got)->pid, *c.pid);
            }
        } else {
            ASSERT_FALSE(got.has_value());
            // Refused status, bad content, excess size and timeout share this one kind, so callers
            // can tell them apart by text alone.
            EXPECT_EQ(got.error().kind(), tarvo::os::IoErrorKind::other);
            EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
        }
        // Checked for the failing cases too, so an error can't come from asking for the wrong
        // path.
        EXPECT_TRUE(server.request().starts_with("GET /local/daemon-update HTTP/1.1\r\n")) << server.request();
    }
}

TEST(Coordinator, ADeadProxyInTheEnvironmentChangesNothing) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:1", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // The proxy variables point at port 1, and the exemptions are cleared because they could name
    // 127.0.0.1. A client that honoured the proxies would therefore not reach this server.
    ScriptedHttp server(reply(200, R"({"coordinator":1,"pid":77,"version":"0.805.1"})"));
    auto got = run(fetch_coordinator_capability());
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and the
    // variables would reach later tests in the process.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->pid, 77U);
}

TEST(Coordinator, ShutdownRequestBody) {
    ::setenv("TARVO_DAEMON_PORT", "9801", 1);
    // The port is read during this call and kept in the URL, so the variable can be cleared right
    // after it.
    auto endpoint = coordinator_endpoint();
    ::unsetenv("TARVO_DAEMON_PORT");
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->url, "http://127.0.0.1:9801/local/daemon-update");
    EXPECT_EQ(endpoint->client.time_limit, std::chrono::seconds(5));
    auto request = build_shutdown_request(*endpoint, 4242);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->content_type, "application/json");
    // The exact text matters here: no spaces, and confirm before pid. With a four-digit pid that
    // comes to 27 bytes.
    EXPECT_EQ(request->body, R"({"confirm":true,"pid":4242})");
    EXPECT_EQ(request->body.size(), 27U);
}

TEST(Coordinator, EmptyReplies) {
    // An empty object and an empty array both count as an empty reply, with white space around
    // them allowed. A body of no bytes is a syntax error, not an empty reply.
    struct Case {
        const char* body;
        std::string error;  // empty: read
    } cases[] = {
        {"{}", ""},
        {" [] \n", ""},
        {R"({"a":1})", "unknown field `a`, there are no fields"},
        {"{} x", "trailing characters"},
        {"", "syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = parse_empty_reply(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
        }
    }
}

TEST(Coordinator, CompiledRelease) {
    // A release has exactly three plain decimal parts, without signs or leading zeros, and each
    // must fit 32 bits: 4294967296 is one more than the largest such value.
    struct Case {
        const char* version;
        bool ok;
    } cases[] = {{"0.805.1", true}, {"0.805.01", false}, {"+0.805.1", false}, {"0.805", false},
                 {"0.805.1.2", false}, {"4294967296.0.0", false}};
    for (const auto& c : cases) {
        auto version = compiled_release_version(c.version);
        EXPECT_EQ(version.has_value(), c.ok) << c.version;
        if (version) {
            EXPECT_EQ(*version, c.version);
        } else {
            EXPECT_EQ(version.error().text(), "invalid compiled application release") << c.version;
        }
    }
    // The reader without an error text answers with the three numbers, or with nothing when a part
    // is missing.
    EXPECT_EQ(try_parse_release_version("1.2.3"), (ReleaseVersion{1, 2, 3}));
    EXPECT_EQ(try_parse_release_version("1.2"), std::nullopt);
}

TEST(ReleaseCheck, FeedAnswers) {
    ReleasePeer peer;
    // outcome is compared with the version on success and with the full error text on failure, so
    // a case that ends the other way fails as well.
    struct Case {
        const char* mode;
        std::string feed_path;  // empty: the feed
        std::string outcome;    // the version, or the error's text
    } cases[] = {
        {"ok", "", "0.900.0"},
        {"daemon-null", "", "release has no daemon"},
        {"other-platform", "", "release has no Linux daemon"},
        {"plain-http", "", "untrusted daemon asset host"},
        {"asset-localhost", "", "untrusted daemon asset host"},
        {"feed-404", "", "release manifest refused"},
        {"feed-oversize", "", "oversized update response"},
        {"ok", "/redirect?hops=1&to=/tarvo/latest.json", "release manifest refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + c.feed_path);
        peer.set_mode(c.mode);
        auto source = peer.source();
        // Sends the check to a path that redirects once to the real feed. The expected refusal is
        // the same as for a 404, which shows that the redirect is not followed.
        if (!c.feed_path.empty()) source.feed_url = peer.url(c.feed_path);
        auto version = run(fetch_release_daemon_version(source));
        if (version) {
            EXPECT_EQ(*version, c.outcome);
        } else {
            EXPECT_EQ(version.error().text(), c.outcome);
        }
    }
}
