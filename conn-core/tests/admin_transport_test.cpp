// Opening the administrator channel: proving the daemon, finding its instance, proving the
// server of that instance, over real abstract Unix sockets, against the test daemon as a
// process of its own (root here, so elevated).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "admin_daemon.hpp"
#include "localdaemon/admin/transport.hpp"
#include "localdaemon/native_windows.hpp"

using namespace tarvo;
using namespace tarvo::conn::localdaemon::admin;
namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

// EXPECT records a failed lookup without ending the test, which then goes on with an empty
// identity.
os::ProcessIdentity own_identity() {
    auto own = conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(own.has_value());
    return own ? own->second : os::ProcessIdentity{};
}

// Its verify() agrees every time, so a refusal in these tests comes from the transport's own
// checks of the process and its socket.
class VouchingAuthorizer : public AdminAuthorizer {
public:
    explicit VouchingAuthorizer(os::ProcessIdentity identity) : identity_(std::move(identity)) {}
    os::ProcessIdentity administrator_identity() const override { return identity_; }
    std::expected<void, AdminError> verify() const override { return {}; }

private:
    os::ProcessIdentity identity_;
};

// A leading NUL puts the name into Linux's abstract namespace: no file is created, and the name is
// free again once its socket is closed.
asio::local::stream_protocol::endpoint abstract(const std::string& name) {
    return asio::local::stream_protocol::endpoint(std::string(1, '\0') + name);
}

// A fake clock whose pauses are recorded and move it on.
struct RecordingClock {
    // Starts at the real time but moves only through the pauses, so a five-second deadline passes
    // without any waiting.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::vector<milliseconds> pauses;
    // Both functions keep `this`, so the RecordingClock must outlive the connect that uses them.
    ConnectClock clock() {
        return ConnectClock{.now = [this] { return at; },
                            .sleep = [this](milliseconds d) -> asio::awaitable<void> {
                                pauses.push_back(d);
                                at += d;
                                co_return;
                            }};
    }
};

// Runs one connect to its end and hands back the outcome. A pipe's socket stays tied to `io`, so
// the caller's context must outlive the result.
std::expected<AdminPipe, AdminError> connect(asio::io_context& io,
                                             const os::ProcessIdentity& identity,
                                             RecordingClock& clock) {
    // Optional, because there is no outcome until the coroutine has stored one.
    std::optional<std::expected<AdminPipe, AdminError>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Named arguments: GCC 12 destroys temporary arguments of a coroutine twice.
            auto authorizer = std::make_shared<VouchingAuthorizer>(identity);
            ConnectClock fake = clock.clock();
            got.emplace(co_await connect_admin_pipe(io.get_executor(), std::move(authorizer),
                                                    std::move(fake)));
        },
        asio::detached);
    io.run();
    return std::move(*got);
}

// A plain function, so that it also serves as the condition given to recorded_when.
bool has_connected(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), "connected") != lines.end();
}

// Whether the daemon accepted a connection (it records one after the client is through).
bool connected(const AdminDaemon& daemon) {
    return has_connected(daemon.recorded_when(has_connected));
}

// Whether the daemon has accepted one so far, without waiting for it.
bool connected_yet(const AdminDaemon& daemon) { return has_connected(daemon.recorded()); }

}  // namespace

// The daemon listens at index 127 alone, so the client has to pass over the names below it. No
// recorded pause means it got there in its first round.
TEST(AdminTransport, OpensTheOnlyListeningInstanceInTheFirstRound) {
    AdminDaemon daemon({"--index", "127"});
    ASSERT_TRUE(daemon.ready());
    const auto identity = daemon.identity();
    ASSERT_TRUE(identity.elevated) << "these tests run as root";
    asio::io_context io;
    RecordingClock clock;
    auto pipe = connect(io, identity, clock);
    ASSERT_TRUE(pipe.has_value()) << admin_error_text(pipe.error());
    EXPECT_TRUE(clock.pauses.empty()) << "opened in round 1";
    EXPECT_EQ(pipe->expected, identity);
    EXPECT_EQ(pipe->process.id(), daemon.pid());
    EXPECT_TRUE(connected(daemon));
}

// The vouched process is real and running, so the only obstacle is that none of its names has a
// listener.
TEST(AdminTransport, NothingListeningIsBusyAfterFiveSeconds) {
    const auto me = own_identity();
    asio::io_context io;
    RecordingClock clock;
    auto pipe = connect(io, me, clock);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::pipe_busy));
    // Asserted first, because begin() + 6 needs that many elements.
    ASSERT_GE(clock.pauses.size(), 6U);
    const std::vector<milliseconds> first(clock.pauses.begin(), clock.pauses.begin() + 6);
    EXPECT_EQ(first,
              (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                         milliseconds(80), milliseconds(100), milliseconds(100)}));
    // The pauses double from 10 and stop at 100 ms. The first four make 150; if the rest stay at
    // 100, 48 more reach 4950, and the last has to be cut to 50 to meet the deadline exactly.
    milliseconds total{0};
    for (auto p : clock.pauses) total += p;
    EXPECT_EQ(total, kAdminOpenDeadline);
}

// A name that answers from the wrong process must end the attempt, not be skipped like a silent
// one: the real daemon listens one index further on and must not be reached.
TEST(AdminTransport, AnInstanceServedByAnotherProcessIsRefusedAtOnce) {
    AdminDaemon daemon({"--index", "1"});
    ASSERT_TRUE(daemon.ready());
    const auto identity = daemon.identity();
    // This process takes index 0 of the daemon's names.
    asio::io_context io;
    // This constructor opens, binds and listens, so a client can connect although nothing here
    // accepts.
    asio::local::stream_protocol::acceptor squatter(
        io, abstract(admin_pipe_name(identity.process_id, identity.creation_time, 0)));
    RecordingClock clock;
    auto pipe = connect(io, identity, clock);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::identity_lost));
    // Looks once instead of waiting: connected() would spend its full ten seconds whenever no
    // connection comes.
    EXPECT_FALSE(connected_yet(daemon)) << "index 1 was never tried";
}

// The second case is the telling one: a process under another uid still counts as elevated through
// its capability, and must be refused all the same.
TEST(AdminTransport, ADaemonThatLeftRootIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool elevated;
    } cases[] = {
        {"dropped to an unprivileged uid", {"--index", "0", "--uid", "65534"}, false},
        {"another uid keeping a capability", {"--index", "0", "--uid", "65534", "--keep-cap"}, true},
    };
    for (const auto& c : cases) {
        AdminDaemon daemon(c.args);
        ASSERT_TRUE(daemon.ready()) << c.what;
        // Read after the daemon changed its uid, so the vouched identity fits the process and a
        // mismatch between the two cannot be the reason for the refusal.
        const auto identity = daemon.identity();
        EXPECT_EQ(identity.elevated, c.elevated) << c.what;
        asio::io_context io;
        RecordingClock clock;
        auto pipe = connect(io, identity, clock);
        ASSERT_FALSE(pipe.has_value()) << c.what;
        EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::identity_lost)) << c.what;
        EXPECT_FALSE(connected_yet(daemon)) << c.what;
    }
}

// Each case spoils one field of a true identity. Nothing listens here, and a sound identity would
// end as pipe_busy, so identity_lost shows that the process was checked and found wrong. The start
// time matters because a process id can be used again.
TEST(AdminTransport, AVouchedIdentityThatIsNotTheProcessIsRefused) {
    const auto me = own_identity();
    struct Case {
        const char* what;
        std::function<void(os::ProcessIdentity&)> change;
    } cases[] = {
        {"another user", [](os::ProcessIdentity& id) { id.user = "12345"; }},
        {"another start time", [](os::ProcessIdentity& id) { ++id.creation_time; }},
        {"another executable", [](os::ProcessIdentity& id) { id.image_path = "/usr/bin/true"; }},
        {"process id 0", [](os::ProcessIdentity& id) { id.process_id = 0; }},
    };
    for (const auto& c : cases) {
        auto vouched = me;
        c.change(vouched);
        asio::io_context io;
        RecordingClock clock;
        auto pipe = connect(io, vouched, clock);
        ASSERT_FALSE(pipe.has_value()) << c.what;
        EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::identity_lost)) << c.what;
    }
}

// A direct check of the comparison, without sockets. Every daemon here is elevated, which makes up
// for neither a different user nor a different session.
TEST(AdminTransport, TheDaemonMustRunAsTheSameUserInTheSameSession) {
    os::ProcessIdentity client{.user = "1000", .session_id = 4};
    struct Case {
        const char* what;
        os::ProcessIdentity daemon;
        bool same;
    } cases[] = {
        {"same user and session", {.user = "1000", .session_id = 4, .elevated = true}, true},
        {"root daemon, ordinary client", {.user = "0", .session_id = 4, .elevated = true}, false},
        {"another session", {.user = "1000", .session_id = 5, .elevated = true}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_user_and_session(client, c.daemon), c.same) << c.what;
}
