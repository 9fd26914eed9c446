// The relayed administrator session against a test peer: the daemon's end of a socket pair,
// scripted by each test, with a test authorizer vouching for this very process; and once the
// test daemon as a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "admin_daemon.hpp"
#include "localdaemon/admin/session.hpp"
#include "localdaemon/native_windows.hpp"

using namespace tarvo;
using namespace tarvo::conn::localdaemon::admin;
namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Vouches for one fixed identity until a test sets `failing`; from then on verify() answers
// cooling_down. That lets a test withdraw the approval while a connection is already open.
class TestAuthorizer : public AdminAuthorizer {
public:
    explicit TestAuthorizer(os::ProcessIdentity identity) : identity_(std::move(identity)) {}
    os::ProcessIdentity administrator_identity() const override { return identity_; }
    std::expected<void, AdminError> verify() const override {
        if (failing) return std::unexpected(admin_error(AdminErrorKind::cooling_down));
        return {};
    }
    // Public, so that a test can flip it while the session holds the same object through its
    // shared_ptr; being atomic, the change needs no lock.
    std::atomic<bool> failing = false;

private:
    os::ProcessIdentity identity_;
};

// A frame as the daemon read it, with the mask it came with.
struct ClientFrame {
    std::uint8_t first = 0;
    std::array<std::uint8_t, 4> mask{};
    std::string payload;
};

// Takes one frame off the daemon's end with exact reads: two head bytes, the extended length if
// there is one, four mask bytes, the payload. Each read waits until its bytes are there, so call
// it when a client frame is due.
asio::awaitable<ClientFrame> read_client_frame(AdminSocket& daemon) {
    std::array<std::uint8_t, 2> head{};
    co_await asio::async_read(daemon, asio::buffer(head), asio::use_awaitable);
    // The low seven bits are the length or a marker; the top bit is the mask flag. It is dropped
    // here, and four mask bytes are read in any case.
    std::uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        // 126 announces a two-byte length, 127 an eight-byte one.
        Bytes ext(length == 126 ? 2 : 8);
        co_await asio::async_read(daemon, asio::buffer(ext), asio::use_awaitable);
        length = 0;
        // Most significant byte first: 0x01, 0x2C gives (1 << 8) | 0x2C = 300.
        for (auto b : ext) length = (length << 8) | b;
    }
    ClientFrame frame{.first = head[0]};
    co_await asio::async_read(daemon, asio::buffer(frame.mask), asio::use_awaitable);
    frame.payload.resize(length);
    co_await asio::async_read(daemon, asio::buffer(frame.payload), asio::use_awaitable);
    // XOR undoes itself, so applying the mask again, byte i with mask byte i % 4, gives back the
    // plain text.
    for (std::size_t i = 0; i < length; ++i)
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ frame.mask[i % 4]);
    co_return frame;
}

// Builds an unmasked frame as a server sends it. `first` holds the final flag and the opcode: 0x81
// with "{}" becomes 81 02 7B 7D. A payload of 300 bytes gets the length bytes 126, 1, 44. Two
// length bytes carry at most 65535, so longer payloads do not fit.
Bytes server_frame(std::uint8_t first, const std::string& payload) {
    Bytes out = {first};
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Lets a test send several frames in a single write, so that the client finds them back to back
// and has to split them itself.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One relay state with a settled document, a test authorizer and a test peer per open.
struct Rig {
    // Declared first and so destroyed last: the sockets and the relay state below are gone before
    // their context.
    asio::io_context io;
    std::shared_ptr<TestAuthorizer> authorizer;
    std::shared_ptr<AdminRelayState> state;
    DocumentLease lease;
    std::optional<AdminSocket> daemon;  // the daemon's end of the last channel opened
    std::function<asio::awaitable<void>()> before_connect;  // e.g. a delayed upgrade

    Rig() {
        // Both ends of a socket pair belong to this process, so its own identity is the one to
        // vouch for.
        auto own = conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
        authorizer = std::make_shared<TestAuthorizer>(own->second);
        state = new_admin_relay_state(authorizer);
        std::lock_guard lock(state->mutex);
        publish_document(*state, NativeDocument{"nonce", 1, false});
        // Taken after the publish and under the same lock, so the lease carries the version of the
        // document just settled.
        lease = DocumentLease{state->version};
    }

    // Stands in for the real connect and ignores the authorizer it is handed. The lambda keeps
    // `this`, so the Rig must outlive every open that uses it.
    AdminConnector connector() {
        return [this](asio::any_io_executor executor, std::shared_ptr<const AdminAuthorizer>)
                   -> asio::awaitable<std::expected<AdminPipe, AdminError>> {
            // Runs before either socket exists: an open that is given up in here leaves `daemon`
            // empty, which tests use as proof that no channel was made.
            if (before_connect) co_await before_connect();
            AdminSocket client(executor);
            // Replaces the end of an earlier channel and thereby closes it; after two opens a test
            // can talk to the second one only.
            daemon.emplace(executor);
            asio::local::connect_pair(client, *daemon);
            auto own =
                conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
            // The identity becomes the one expected of the peer, and the open process handle moves
            // into the pipe along with the socket.
            co_return AdminPipe{std::move(client), own->second, std::move(own->first)};
        };
    }

    // Opens a connection that is meant to succeed and yields its id, or 0 after a recorded
    // failure. It uses EXPECT because ASSERT returns with a plain `return`, which a coroutine
    // cannot contain. Tests that want a refusal call open_admin_connection themselves.
    asio::awaitable<std::uint64_t> open() {
        auto id = co_await open_admin_connection(state, lease, connector());
        // The streamed text is evaluated on failure alone, so error() is not asked of a success.
        EXPECT_TRUE(id.has_value()) << admin_error_text(id.error());
        co_return id.value_or(0);
    }

    // Runs `task` to its end; the watchdogs are stopped by revoking what is left.
    void run(std::function<asio::awaitable<void>()> task) {
        asio::co_spawn(
            io,
            [this, task]() -> asio::awaitable<void> {
                co_await task();
                // Locked after the last co_await. All coroutines here share the thread of
                // io.run(), so a lock held across a suspension could block the very coroutine it
                // waits for.
                std::lock_guard lock(state->mutex);
                revoke_all(take_connections(*state));
            },
            asio::detached);
        // Returns when no work is left, so the caller may then read what `task` stored in captured
        // locals.
        io.run();
    }

    std::size_t entries() {
        std::lock_guard lock(state->mutex);
        return state->connections.size();
    }
};

// A namespace constant, so it outlives each coroutine it is passed to.
const ControlRequest kHello{ControlRequestType::hello, 1, {2}, "tarvo test", {"pane.stream"}};

}  // namespace

// The reply has uneven blanks on purpose: it is compared as text, so a relay that parsed it and
// wrote it out again would fail.
TEST(AdminSession, HelloGoesOutAndTheReplyComesBackUnchanged) {
    Rig rig;
    std::string reply = R"({ "type":"hello.ok", "id":1, "protocol":2 })";
    ClientFrame got;
    // Starts as an error, so a run that ends before the receive cannot pass for a success.
    std::expected<std::string, AdminError> received =
        std::unexpected(admin_error(AdminErrorKind::closed));
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        auto sent = co_await send_admin_request(rig.state, rig.lease, id, kHello);
        EXPECT_TRUE(sent.has_value());
        // Reading the request before answering shows that it went out on its own, without waiting
        // for a receive.
        got = co_await read_client_frame(*rig.daemon);
        co_await asio::async_write(*rig.daemon, asio::buffer(server_frame(0x81, reply)),
                                   asio::use_awaitable);
        received = co_await receive_admin_message(rig.state, rig.lease, id);
    });
    EXPECT_EQ(got.first, 0x81);
    EXPECT_EQ(got.payload, serialize_control_request(kHello).value());
    ASSERT_TRUE(received.has_value()) << admin_error_text(received.error());
    EXPECT_EQ(*received, reply);
}

// One receive has to work through five frames and return one message, answering the ping on the
// way.
TEST(AdminSession, FragmentsJoinAndPingsGetPongs) {
    Rig rig;
    std::expected<std::string, AdminError> received =
        std::unexpected(admin_error(AdminErrorKind::closed));
    ClientFrame pong;
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        // 0x01 opens a text without the final flag, 0x00 continues it and 0x80 ends it. The ping
        // 0x89 and the unasked pong 0x8A lie between the pieces and must neither break the text
        // nor end up in it.
        const Bytes script = joined({server_frame(0x01, R"({"type":)"), server_frame(0x89, "beat"),
                                     server_frame(0x00, R"("state",)"), server_frame(0x8A, "x"),
                                     server_frame(0x80, R"("id":2})")});
        co_await asio::async_write(*rig.daemon, asio::buffer(script), asio::use_awaitable);
        received = co_await receive_admin_message(rig.state, rig.lease, id);
        // The first client frame on the wire has to be the pong: this client sent no request, and
        // the stray pong calls for no answer.
        pong = co_await read_client_frame(*rig.daemon);
    });
    ASSERT_TRUE(received.has_value()) << admin_error_text(received.error());
    EXPECT_EQ(*received, R"({"type":"state","id":2})");
    EXPECT_EQ(pong.first, 0x8A);
    EXPECT_EQ(pong.payload, "beat");
}

// Each script must fail the receive with invalid_frame and take the connection with it, so that a
// later send under the same id gets closed. The cases cover frame order, the JSON kind, the
// encoding and the opcode.
TEST(AdminSession, ABadMessageEndsTheConnection) {
    struct Case {
        const char* what;
        Bytes script;
    } cases[] = {
        {"a continuation first", server_frame(0x80, "{}")},
        {"a text inside an unfinished message",
         joined({server_frame(0x01, "{"), server_frame(0x81, "}")})},
        {"a JSON array", server_frame(0x81, "[1]")},
        {"a number", server_frame(0x81, "7")},
        {"invalid UTF-8", server_frame(0x81, "{\"a\":\"\xff\"}")},
        {"a binary frame", server_frame(0x82, "{}")},
    };
    for (const auto& c : cases) {
        // A new Rig for each case, because the case before ended its connection.
        Rig rig;
        std::optional<AdminError> failed, afterwards;
        rig.run([&]() -> asio::awaitable<void> {
            const auto id = co_await rig.open();
            co_await asio::async_write(*rig.daemon, asio::buffer(c.script), asio::use_awaitable);
            auto got = co_await receive_admin_message(rig.state, rig.lease, id);
            if (!got) failed = got.error();
            // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine twice.
            const ControlRequest ping{ControlRequestType::ping, 2};
            auto sent = co_await send_admin_request(rig.state, rig.lease, id, ping);
            if (!sent) afterwards = sent.error();
        });
        EXPECT_EQ(failed, admin_error(AdminErrorKind::invalid_frame)) << c.what;
        EXPECT_EQ(afterwards, admin_error(AdminErrorKind::closed)) << c.what;
        EXPECT_EQ(rig.entries(), 0U) << c.what;
    }
}

// A close frame is reported as closed, not as a bad frame. The second half opens another
// connection and closes it twice from this side.
TEST(AdminSession, ACloseFromTheDaemonClosesAndCloseTwiceIsNoError) {
    Rig rig;
    std::optional<AdminError> failed;
    bool closed_twice = false;
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        co_await asio::async_write(*rig.daemon, asio::buffer(server_frame(0x88, "")),
                                   asio::use_awaitable);
        auto got = co_await receive_admin_message(rig.state, rig.lease, id);
        if (!got) failed = got.error();
        const auto other = co_await rig.open();
        // The second call runs only if the first succeeded, and then meets an id that is already
        // closed; it too must report success.
        closed_twice = close_connection(*rig.state, rig.lease, other).has_value() &&
                       close_connection(*rig.state, rig.lease, other).has_value();
    });
    EXPECT_EQ(failed, admin_error(AdminErrorKind::closed));
    EXPECT_TRUE(closed_twice);
    EXPECT_EQ(rig.entries(), 0U);
}

TEST(AdminSession, AFailingAuthorizerEndsAWaitingReceive) {
    Rig rig;
    std::optional<AdminError> failed;
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        // Set after the open, which still needs an authorizer that agrees. The daemon's end sends
        // nothing, so only the refusal can end the receive.
        rig.authorizer->failing = true;
        auto got = co_await receive_admin_message(rig.state, rig.lease, id);
        if (!got) failed = got.error();
    });
    ASSERT_TRUE(failed.has_value());
    // The receive's own check or the watchdog's revocation, whichever notices first.
    EXPECT_TRUE(*failed == admin_error(AdminErrorKind::cooling_down) ||
                *failed == admin_error(AdminErrorKind::closed))
        << admin_error_text(*failed);
    EXPECT_EQ(rig.entries(), 0U);
}

// The open is held inside the connector while a new document is published and the connections are
// revoked. It must then answer closed and leave neither an entry nor a socket.
TEST(AdminSession, APageLoadDuringTheUpgradeLeavesNothing) {
    Rig rig;
    std::optional<AdminError> failed;
    // The hour merely keeps the connector suspended; the test relies on the open being ended long
    // before.
    asio::steady_timer forever(rig.io, std::chrono::hours(1));
    rig.before_connect = [&]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        // With redirect_error a cancelled wait ends with a code in `ec` instead of an exception.
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    rig.run([&]() -> asio::awaitable<void> {
        asio::co_spawn(
            rig.io,
            [&]() -> asio::awaitable<void> {
                std::lock_guard lock(rig.state->mutex);
                // The rig's lease still carries the version of the first document, so the open
                // under way now belongs to a page that has been replaced.
                publish_document(*rig.state, NativeDocument{"next", 2, true});
                revoke_all(take_connections(*rig.state));
                co_return;
            },
            asio::detached);
        auto id = co_await open_admin_connection(rig.state, rig.lease, rig.connector());
        if (!id) failed = id.error();
    });
    EXPECT_EQ(failed, admin_error(AdminErrorKind::closed));
    EXPECT_EQ(rig.entries(), 0U);
    EXPECT_FALSE(rig.daemon.has_value()) << "no channel was made";
}

// Fills the table to its limit by hand, then expects the next open to be refused before the
// connector is called.
TEST(AdminSession, The129thOpenIsBusyWithoutAConnect) {
    Rig rig;
    {
        // The inner block frees the mutex before run(), whose coroutine locks it again on this
        // thread.
        std::lock_guard lock(rig.state->mutex);
        // The entries merely have to count, so they hold no connection. run() later passes these
        // null pointers to revoke_all, which therefore has to accept them.
        for (std::uint64_t id = 1000; id < 1000 + kMaxAdminConnections; ++id)
            rig.state->connections.emplace(id, nullptr);
    }
    std::optional<AdminError> failed;
    rig.run([&]() -> asio::awaitable<void> {
        auto id = co_await open_admin_connection(rig.state, rig.lease, rig.connector());
        if (!id) failed = id.error();
    });
    EXPECT_EQ(failed, admin_error(AdminErrorKind::pipe_busy));
    EXPECT_FALSE(rig.daemon.has_value());
}

// Four pings go over one connection, and each frame is read before the next is sent, so masks[i]
// belongs to ping i + 1.
TEST(AdminSession, EveryFrameHasAFreshMask) {
    Rig rig;
    std::vector<std::array<std::uint8_t, 4>> masks;
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        for (std::uint64_t n = 1; n <= 4; ++n) {
            const ControlRequest ping{ControlRequestType::ping, n};
            auto sent = co_await send_admin_request(rig.state, rig.lease, id, ping);
            EXPECT_TRUE(sent.has_value());
            masks.push_back((co_await read_client_frame(*rig.daemon)).mask);
        }
    });
    ASSERT_EQ(masks.size(), 4U);
    // Compares neighbours only: a mask kept from the frame before is caught, one that returns
    // later is not.
    for (std::size_t i = 1; i < masks.size(); ++i) EXPECT_NE(masks[i], masks[i - 1]);
}

// Nobody reads the daemon's end, so a payload of the largest size fills the socket's buffers and
// the write stalls until its time limit. The limit runs on the real clock here, which makes this
// test slow.
TEST(AdminSession, AMessageTheDaemonDoesNotReadIsBusyAtFiveSeconds) {
    Rig rig;
    std::optional<AdminError> failed;
    rig.run([&]() -> asio::awaitable<void> {
        const auto id = co_await rig.open();
        // Goes below send_admin_request to write a raw frame. The two dereferences unwrap the
        // lookup and then the pointer, so the open must have succeeded.
        auto& connection = **find_connection(*rig.state, rig.lease, id);
        const Bytes big(kMaxAdminFramePayload, 'x');
        auto wrote = co_await write_admin_frame(connection, 1, big);
        if (!wrote) failed = wrote.error();
    });
    EXPECT_EQ(failed, admin_error(AdminErrorKind::pipe_busy));
}

// Uses the default connector and a separate process instead of the Rig's socket pair. The daemon's
// script has five steps but yields four results: two replies, the fragmented message and the
// close. The ping shows up only as a pong in the daemon's record.
TEST(AdminSession, ARelayedConnectionToTheTestDaemonCarriesRequestsAndPings) {
    // Declared first, so the process is killed after the client's state and context are gone.
    AdminDaemon daemon({"--index", "0", "reply", "reply", "ping:beat",
                        R"(fragment:{"type":"state","id":9})", "close"});
    ASSERT_TRUE(daemon.ready());
    // Read from the running process once it is ready, so the authorizer vouches for exactly this
    // daemon.
    auto authorizer = std::make_shared<TestAuthorizer>(daemon.identity());
    auto state = new_admin_relay_state(authorizer);
    DocumentLease lease;
    {
        std::lock_guard lock(state->mutex);
        publish_document(*state, NativeDocument{"nonce", 1, false});
        lease = DocumentLease{state->version};
    }
    std::vector<std::expected<std::string, AdminError>> received;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto id = co_await open_admin_connection(state, lease, default_admin_connector());
            EXPECT_TRUE(id.has_value()) << admin_error_text(id.error());
            if (!id) co_return;
            const ControlRequest get{ControlRequestType::state_get, 2};
            for (const auto* request : {&kHello, &get}) {
                auto sent = co_await send_admin_request(state, lease, *id, *request);
                EXPECT_TRUE(sent.has_value());
                received.push_back(co_await receive_admin_message(state, lease, *id));
            }
            // This receive meets the ping first and then the fragments; the next one meets the
            // close.
            received.push_back(co_await receive_admin_message(state, lease, *id));
            received.push_back(co_await receive_admin_message(state, lease, *id));
            // Rig::run does this elsewhere; without it a watchdog still running could keep
            // io.run() from returning.
            std::lock_guard lock(state->mutex);
            revoke_all(take_connections(*state));
        },
        asio::detached);
    io.run();
    ASSERT_EQ(received.size(), 4U);
    EXPECT_EQ(received[0], R"({"id":1,"of":"hello","type":"result"})");
    EXPECT_EQ(received[1], R"({"id":2,"of":"state.get","type":"result"})");
    EXPECT_EQ(received[2], R"({"type":"state","id":9})");
    EXPECT_EQ(received[3], std::unexpected(admin_error(AdminErrorKind::closed)));
    // What the daemon read: "connected", the two requests and the pong, each with its own mask.
    const auto lines = daemon.recorded_when([](const auto& got) { return got.size() >= 4; });
    // recorded_when also returns after its ten seconds with too few lines, so the count is
    // asserted before lines are indexed.
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], "connected");
    // A frame's line is two hex digits of the first byte, a blank, eight of the mask, a blank,
    // then the payload: the mask starts at 3 and the payload at 3 + 8 + 1 = 12.
    EXPECT_EQ(lines[1].substr(0, 2), "81");
    EXPECT_EQ(lines[1].substr(12), serialize_control_request(kHello).value());
    EXPECT_EQ(lines[3].substr(0, 2), "8a");
    EXPECT_EQ(lines[3].substr(12), "beat");
    EXPECT_NE(lines[1].substr(3, 8), lines[2].substr(3, 8));
    EXPECT_NE(lines[2].substr(3, 8), lines[3].substr(3, 8));
}
