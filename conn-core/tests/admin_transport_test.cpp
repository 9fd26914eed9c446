// Opening the administrator channel: proving the daemon, finding its instance, proving the
// server of that instance, over real abstract Unix sockets. This process stands for the
// daemon (root here, so elevated); a forked child stands for another process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "localdaemon/admin/transport.hpp"
#include "localdaemon/native_windows.hpp"

using namespace tarvo;
using namespace tarvo::conn::localdaemon::admin;
namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

os::ProcessIdentity own_identity() {
    auto own = conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(own.has_value());
    return own ? own->second : os::ProcessIdentity{};
}

class VouchingAuthorizer : public AdminAuthorizer {
public:
    explicit VouchingAuthorizer(os::ProcessIdentity identity) : identity_(std::move(identity)) {}
    os::ProcessIdentity administrator_identity() const override { return identity_; }
    std::expected<void, AdminError> verify() const override { return {}; }

private:
    os::ProcessIdentity identity_;
};

asio::local::stream_protocol::endpoint abstract(const std::string& name) {
    return asio::local::stream_protocol::endpoint(std::string(1, '\0') + name);
}

// A fake clock whose pauses are recorded and move it on.
struct RecordingClock {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::vector<milliseconds> pauses;
    ConnectClock clock() {
        return ConnectClock{.now = [this] { return at; },
                            .sleep = [this](milliseconds d) -> asio::awaitable<void> {
                                pauses.push_back(d);
                                at += d;
                                co_return;
                            }};
    }
};

std::string upgrade_answer() {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
           websocket_accept(kAdminUpgradeKey) + "\r\n\r\n";
}

std::expected<AdminPipe, AdminError> connect(asio::io_context& io,
                                             const os::ProcessIdentity& identity,
                                             RecordingClock& clock) {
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

// Whether anybody connected to `acceptor` (without waiting).
bool was_connected(asio::local::stream_protocol::acceptor& acceptor) {
    acceptor.non_blocking(true);
    boost::system::error_code ec;
    asio::local::stream_protocol::socket peer(acceptor.get_executor());
    acceptor.accept(peer, ec);
    return !ec;
}

}  // namespace

TEST(AdminTransport, OpensTheOnlyListeningInstanceInTheFirstRound) {
    const auto me = own_identity();
    ASSERT_TRUE(me.elevated) << "these tests run as root";
    asio::io_context io;
    asio::local::stream_protocol::acceptor acceptor(
        io, abstract(admin_pipe_name(me.process_id, me.creation_time, 127)));
    std::string request(kAdminUpgradeRequest.size(), '\0');
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto peer = co_await acceptor.async_accept(asio::use_awaitable);
            co_await asio::async_read(peer, asio::buffer(request), asio::use_awaitable);
            co_await asio::async_write(peer, asio::buffer(upgrade_answer()), asio::use_awaitable);
        },
        asio::detached);
    RecordingClock clock;
    auto pipe = connect(io, me, clock);
    ASSERT_TRUE(pipe.has_value()) << admin_error_text(pipe.error());
    EXPECT_TRUE(clock.pauses.empty()) << "opened in round 1";
    EXPECT_EQ(request, kAdminUpgradeRequest);
    EXPECT_EQ(pipe->expected, me);
}

TEST(AdminTransport, NothingListeningIsBusyAfterFiveSeconds) {
    const auto me = own_identity();
    asio::io_context io;
    RecordingClock clock;
    auto pipe = connect(io, me, clock);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::pipe_busy));
    ASSERT_GE(clock.pauses.size(), 6U);
    const std::vector<milliseconds> first(clock.pauses.begin(), clock.pauses.begin() + 6);
    EXPECT_EQ(first,
              (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                         milliseconds(80), milliseconds(100), milliseconds(100)}));
    milliseconds total{0};
    for (auto p : clock.pauses) total += p;
    EXPECT_EQ(total, kAdminOpenDeadline);
}

TEST(AdminTransport, AnInstanceServedByAnotherProcessIsRefusedAtOnce) {
    const auto me = own_identity();
    asio::io_context io;
    asio::local::stream_protocol::acceptor second(
        io, abstract(admin_pipe_name(me.process_id, me.creation_time, 1)));
    // A child binds index 0 of this process's names.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const std::string name = admin_pipe_name(me.process_id, me.creation_time, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const bool ok =
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0;
        char byte = ok ? '1' : '0';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, '1');
    RecordingClock clock;
    auto pipe = connect(io, me, clock);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::identity_lost));
    EXPECT_FALSE(was_connected(second)) << "index 1 was never tried";
}

TEST(AdminTransport, AVouchedDaemonThatIsNotElevatedIsRefusedBeforeAnyConnect) {
    auto me = own_identity();
    asio::io_context io;
    asio::local::stream_protocol::acceptor first(
        io, abstract(admin_pipe_name(me.process_id, me.creation_time, 0)));
    me.elevated = false;
    RecordingClock clock;
    auto pipe = connect(io, me, clock);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), admin_error(AdminErrorKind::identity_lost));
    EXPECT_FALSE(was_connected(first));
}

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
