/*
 * Opens the channel to the administrator daemon and turns it into a WebSocket.
 * `connect_admin_pipe` pins the identity of the process the authorizer vouches for, tries the
 * numbered instances of a name derived from that identity, and checks who serves the socket before
 * and after the upgrade. The upgrade sends a fixed request, reads the answer up to its blank line
 * and has it checked strictly. Failures to reach an instance are retried with growing pauses until
 * one shared deadline; other failures end the attempt at once.
 */
#include "localdaemon/admin/transport.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "os/admin_pipe.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon::admin {
namespace {

// The fixed string that the WebSocket handshake appends to the client's key before hashing.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

AdminError invalid() { return admin_error(AdminErrorKind::invalid_frame); }

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Looks for the token in a comma-separated list, ignoring case and blanks around it. For
// "keep-alive, Upgrade" the first part does not match, 11 characters are dropped, and " Upgrade"
// is trimmed and folded to a match. Without a comma, `substr` yields the whole rest, which is the
// last part tried.
bool connection_lists_upgrade(std::string_view value) {
    for (;;) {
        const auto comma = value.find(',');
        if (lower(trim(value.substr(0, comma))) == "upgrade") return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string websocket_accept(std::string_view key) {
    std::string joined(key);
    joined += kWebSocketGuid;
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    // Base64 turns the 20 digest bytes into 4 * 7 = 28 characters; the extra byte holds the
    // terminating zero that EVP_EncodeBlock writes but leaves out of its returned length.
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
    return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n)};
}

// Walks the head line by line: the status line first, then the headers, each required one exactly
// once. Unknown headers are ignored as long as they contain a colon.
std::expected<void, AdminError> check_upgrade_answer(std::string_view head) {
    if (!decode_utf8(head)) return std::unexpected(invalid());
    const std::string accept = websocket_accept(kAdminUpgradeKey);
    bool upgrade = false, connection = false, accepted = false;
    bool first = true;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        // A last line without a line break consumes the rest, so the loop ends.
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        if (first) {
            // The whole status line must match exactly; any other answer counts as a lost identity
            // rather than a malformed frame.
            if (line != "HTTP/1.1 101 Switching Protocols")
                return std::unexpected(admin_error(AdminErrorKind::identity_lost));
            first = false;
            continue;
        }
        // The blank line that closes the head arrives here as an empty line.
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::unexpected(invalid());
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "upgrade") {
            // The flag doubles as a duplicate check: a second Upgrade header is refused even if
            // its value is right.
            if (upgrade || lower(value) != "websocket") return std::unexpected(invalid());
            upgrade = true;
        } else if (name == "connection") {
            if (connection || !connection_lists_upgrade(value)) return std::unexpected(invalid());
            connection = true;
        } else if (name == "sec-websocket-accept") {
            // Compared without case folding, because base64 is case-sensitive.
            if (accepted || value != accept) return std::unexpected(invalid());
            accepted = true;
        } else if (name == "sec-websocket-protocol" || name == "sec-websocket-extensions") {
            // Refused whatever the value: an agreed extension could change how frames are to be
            // read.
            return std::unexpected(invalid());
        }
    }
    // Still set only when the head was empty and no status line was seen.
    if (first) return std::unexpected(admin_error(AdminErrorKind::identity_lost));
    if (!upgrade || !connection || !accepted) return std::unexpected(invalid());
    return {};
}

boost::asio::awaitable<std::expected<void, AdminError>> upgrade_admin_channel(AdminSocket& socket) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;
    boost::system::error_code ec;
    co_await boost::asio::async_write(
        socket, boost::asio::buffer(kAdminUpgradeRequest.data(), kAdminUpgradeRequest.size()),
        redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(admin_io_error(ec.message()));
    std::string head;
    for (;;) {
        // Read one byte at a time so that nothing beyond the blank line is taken: a frame sent
        // right after the head stays in the socket for the next reader.
        char byte = 0;
        co_await boost::asio::async_read(socket, boost::asio::buffer(&byte, 1),
                                         redirect_error(use_awaitable, ec));
        if (ec == boost::asio::error::eof)
            co_return std::unexpected(admin_io_error("unexpected end of stream"));
        if (ec) co_return std::unexpected(admin_io_error(ec.message()));
        head.push_back(byte);
        // Tested before the size limit, so a head of exactly `kMaxUpgradeHead` bytes is accepted
        // if it ends here.
        if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
        if (head.size() >= kMaxUpgradeHead) co_return std::unexpected(invalid());
    }
    co_return check_upgrade_answer(head);
}

// ---- opening the channel ------------------------------------------------------------------

std::string admin_pipe_name(std::uint32_t process_id, std::uint64_t creation_time,
                            std::size_t index) {
    // Process 412 created at 9000 gives "tarvo-admin-412-9000-0" for index 0. The creation time
    // keeps a later process with a reused id from sharing the name.
    return "tarvo-admin-" + std::to_string(process_id) + "-" + std::to_string(creation_time) + "-" +
           std::to_string(index);
}

bool same_user_and_session(const os::ProcessIdentity& client, const os::ProcessIdentity& daemon) {
    return client.user == daemon.user && client.session_id == daemon.session_id;
}

namespace {

AdminError lost() { return admin_error(AdminErrorKind::identity_lost); }

// The held process is still the one recorded.
std::expected<void, AdminError> still_same(const os::ProcessIdentity& expected,
                                           const os::ProcessHandle& process) {
    // A failed query is reported as an I/O error; only a completed check with another result means
    // the identity is lost.
    auto same = same_process_identity(expected, process);
    if (!same) return std::unexpected(admin_io_error(same.error()));
    if (*same != IdentityCheck::same) return std::unexpected(lost());
    return {};
}

// The server of the connected instance is the vouched daemon, still vouched for.
std::expected<void, AdminError> check_pipe_server(int fd, const os::ProcessIdentity& expected,
                                                  const os::ProcessHandle& process,
                                                  const AdminAuthorizer& authorizer) {
    // Compares the id first, then the held process, then the authorizer's present view. The
    // descriptor stays the caller's to close on failure.
    auto server = os::admin_pipe_server_process_id(fd);
    if (!server || *server != expected.process_id) return std::unexpected(lost());
    if (auto same = still_same(expected, process); !same) return same;
    if (auto verified = authorizer.verify(); !verified) return verified;
    if (authorizer.administrator_identity() != expected) return std::unexpected(lost());
    return {};
}

// With these codes the next index is tried, and after the last index the retry loop pauses; any
// other code ends the whole attempt.
bool try_next_index(int code) { return code == ECONNREFUSED || code == ENOENT || code == EAGAIN; }

}  // namespace

boost::asio::awaitable<std::expected<AdminPipe, AdminError>> connect_admin_pipe(
    boost::asio::any_io_executor executor, std::shared_ptr<const AdminAuthorizer> authorizer,
    ConnectClock clock) {
    using namespace boost::asio::experimental::awaitable_operators;
    using Result = std::expected<AdminPipe, AdminError>;
    if (!authorizer) co_return std::unexpected(admin_error(AdminErrorKind::unavailable));
    if (auto verified = authorizer->verify(); !verified)
        co_return std::unexpected(verified.error());
    if (!authorizer->administrator_identity().elevated) co_return std::unexpected(lost());
    if (auto verified = authorizer->verify(); !verified)
        co_return std::unexpected(verified.error());
    // This copy is the reference for the later checks, so a change in the authorizer's answer
    // shows up as a mismatch instead of being followed.
    const os::ProcessIdentity expected = authorizer->administrator_identity();

    auto held = open_process_identity(expected.process_id);
    // A process id or creation time of zero is refused even when both records agree.
    if (!held || held->second != expected || expected.process_id == 0 ||
        expected.creation_time == 0)
        co_return std::unexpected(lost());
    os::ProcessHandle process = std::move(held->first);
    auto own = open_process_identity(static_cast<std::uint32_t>(::getpid()));
    if (!own || !same_user_and_session(own->second, expected)) co_return std::unexpected(lost());

    // Set once for all rounds and upgrades. It is tested after a full round, so each instance can
    // be tried at least once.
    const auto deadline = clock.now() + kAdminOpenDeadline;
    std::chrono::milliseconds pause = kFirstRetryPause;
    for (;;) {
        // Repeated each round, since the authorization or the process may have changed during the
        // pause.
        if (auto verified = authorizer->verify(); !verified)
            co_return std::unexpected(verified.error());
        if (auto same = still_same(expected, process); !same)
            co_return std::unexpected(same.error());
        for (std::size_t index = 0; index < kAdminPipeInstances; ++index) {
            auto fd = os::open_admin_pipe(
                admin_pipe_name(expected.process_id, expected.creation_time, index));
            if (!fd) {
                if (try_next_index(fd.error().code)) continue;
                co_return std::unexpected(admin_io_error(fd.error().message));
            }
            // Checked before any byte is sent. Until `assign` succeeds the descriptor has no
            // owner, so the failure paths close it by hand; afterwards the socket does.
            if (auto server = check_pipe_server(*fd, expected, process, *authorizer); !server) {
                ::close(*fd);
                co_return std::unexpected(server.error());
            }
            AdminSocket socket(executor);
            boost::system::error_code ec;
            socket.assign(boost::asio::local::stream_protocol(), *fd, ec);
            if (ec) {
                ::close(*fd);
                co_return std::unexpected(admin_io_error(ec.message()));
            }
            boost::asio::steady_timer limit(executor);
            const auto left = deadline - clock.now();
            // An upgrade gets only what is left of the deadline, and a negative remainder becomes
            // zero.
            limit.expires_after(left > decltype(left)::zero() ? left : decltype(left)::zero());
            // The first side to finish cancels the other. Both report errors as values instead of
            // throwing, so a failed upgrade also wins the race and its result must still be
            // examined.
            auto raced = co_await (
                upgrade_admin_channel(socket) ||
                limit.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
            // Index 1 means the timer won; this ends the attempt without trying further instances.
            if (raced.index() == 1)
                co_return std::unexpected(admin_error(AdminErrorKind::pipe_busy));
            if (auto& upgraded = std::get<0>(raced); !upgraded)
                co_return std::unexpected(upgraded.error());
            // Asked again because the coroutine was suspended during the upgrade, and the daemon
            // or its authorization may have changed meanwhile.
            if (auto server =
                    check_pipe_server(socket.native_handle(), expected, process, *authorizer);
                !server)
                co_return std::unexpected(server.error());
            // The process handle moves into the result with the identity, so the same process can
            // still be checked later.
            co_return Result(AdminPipe{std::move(socket), expected, std::move(process)});
        }
        const auto now = clock.now();
        if (now >= deadline) co_return std::unexpected(admin_error(AdminErrorKind::pipe_busy));
        // The pause is cut to the time left: with 30 ms remaining, a pause of 80 ms becomes 30.
        const auto wait = std::min<std::chrono::milliseconds>(
            pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        // A supplied `sleep` replaces this timer only; the upgrade limit above still runs on a
        // real one.
        if (clock.sleep) {
            co_await clock.sleep(wait);
        } else {
            boost::asio::steady_timer timer(executor, wait);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

}  // namespace tarvo::conn::localdaemon::admin
