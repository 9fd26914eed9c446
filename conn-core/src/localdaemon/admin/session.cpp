/*
 * Manages the life of administrator connections: opening, checking, sending, receiving and
 * closing. AdminRelayState maps ids to connections under its mutex, and a null entry reserves a
 * place while a channel is being opened. Each operation is tied to a document lease, which is
 * checked again after waiting so that a replaced page gets no result. Revocation is a one-way flag
 * that ends pending reads and writes, and a watchdog per registered connection sets it when
 * verification fails. Long waits race against that flag and a periodic tick.
 */
#include "localdaemon/admin/session.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "localdaemon/native_windows.hpp"
#include "os/random.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon::admin {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::use_awaitable;

AdminError error_of(AdminErrorKind kind) { return admin_error(kind); }

// The error code absorbs a cancellation, so losing a race ends the wait quietly instead of
// throwing.
boost::asio::awaitable<void> tick(std::chrono::steady_clock::duration after) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(use_awaitable, ec));
}

// Waits until the connection is revoked (the flag is set once and stays).
boost::asio::awaitable<void> revocation(const AdminConnection& connection) {
    async::WatchReceiver<bool> watch(connection.revoked_watch);
    // The current value is looked at before waiting, so a connection revoked earlier completes at
    // once. The wait also ends when changed() answers false, and the races then treat that as a
    // revocation.
    while (!watch.borrow_and_update()) {
        if (!co_await watch.changed()) co_return;
    }
}

// Writes all of `bytes` from `*written` on, waiting for room as needed; cancelling it loses
// nothing, since `*written` is kept by the caller.
boost::asio::awaitable<std::expected<void, AdminError>> write_all(
    AdminSocket& socket, const std::vector<std::uint8_t>& bytes, std::size_t* written) {
    // In blocking mode write_some would hold the thread when the socket is full, and neither the
    // tick nor the revocation could run.
    if (!socket.non_blocking()) socket.non_blocking(true);
    while (*written < bytes.size()) {
        boost::system::error_code ec;
        const std::size_t n = socket.write_some(
            boost::asio::buffer(bytes.data() + *written, bytes.size() - *written), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            co_await socket.async_wait(AdminSocket::wait_write,
                                       boost::asio::redirect_error(use_awaitable, ec));
            if (ec) co_return std::unexpected(admin_io_error(ec.message()));
            continue;
        }
        if (ec) co_return std::unexpected(admin_io_error(ec.message()));
        *written += n;
    }
    co_return std::expected<void, AdminError>{};
}

// Invalid UTF-8 and malformed JSON answer false without throwing; so do valid arrays, strings and
// null.
bool is_json_object(std::string_view text) {
    if (!decode_utf8(text)) return false;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}

// Takes the mutex itself, for callers that do not hold it; code already under the lock calls
// lease_current_locked directly.
std::expected<void, AdminError> lease_is_current(AdminRelayState& state,
                                                 const DocumentLease& lease) {
    std::lock_guard lock(state.mutex);
    return lease_current_locked(state, lease);
}

void release_reservation(AdminRelayState& state, std::uint64_t id) {
    std::lock_guard lock(state.mutex);
    // Only a null entry is erased, so a connection that has been registered in the meantime stays.
    if (auto it = state.connections.find(id); it != state.connections.end() && !it->second)
        state.connections.erase(it);
}

// Once a second: the authorizer and the daemon's identity; a failure revokes the connection.
// On stopping, the entry is removed if it still holds this very connection.
boost::asio::awaitable<void> connection_watchdog(std::weak_ptr<AdminRelayState> weak_state,
                                                 std::uint64_t id,
                                                 std::weak_ptr<AdminConnection> weak) {
    for (;;) {
        // Holds a strong reference for one round only, so the watchdog does not keep an abandoned
        // connection alive beyond its current wait.
        auto connection = weak.lock();
        if (!connection || is_revoked(*connection)) break;
        auto waited = co_await (revocation(*connection) || tick(kAdminCheckInterval));
        if (waited.index() == 0 || is_revoked(*connection)) break;
        if (!verify_admin_session(*connection)) {
            revoke_admin_session(*connection);
            break;
        }
    }
    auto state = weak_state.lock();
    if (!state) co_return;
    std::shared_ptr<AdminConnection> removed;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->connections.find(id);
        auto connection = weak.lock();
        // Comparing the pointers keeps the watchdog from removing an entry that holds another
        // connection or only a reservation.
        if (it != state->connections.end() && connection && it->second == connection) {
            removed = std::move(it->second);
            state->connections.erase(it);
        }
    }
    // Revoking wakes waiting coroutines, so it happens after the mutex is released.
    if (removed) revoke_admin_session(*removed);
}

void watch_connection(const std::shared_ptr<AdminRelayState>& state, std::uint64_t id,
                      const std::shared_ptr<AdminConnection>& connection,
                      boost::asio::any_io_executor executor) {
    // The strand keeps the two branches of the watchdog's race from running at the same time on an
    // executor with several threads.
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          connection_watchdog(state, id, connection), boost::asio::detached);
}

// Waits for the next publication of the document.
boost::asio::awaitable<void> document_change(const AdminRelayState& state) {
    // Marks the present value as seen, so only a later publication ends the wait. A change just
    // before this point goes unnoticed here, which is why open_admin_connection checks the lease
    // again after the race.
    async::WatchReceiver<std::uint64_t> watch(state.document_watch);
    (void)watch.borrow_and_update();
    (void)co_await watch.changed();
}

}  // namespace

AdminConnection::AdminConnection(
    std::shared_ptr<const AdminAuthorizer> auth, std::optional<AdminPipe> channel,
    std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> flag)
    : authorizer(std::move(auth)),
      revoked(std::move(flag.first)),
      revoked_watch(std::move(flag.second)),
      pipe(std::move(channel)) {
    if (!pipe) return;
    // The duplicate descriptor gives writing a socket object of its own over the same channel, so
    // a read and a write can be pending and cancelled independently.
    const int fd = ::dup(pipe->socket.native_handle());
    if (fd < 0) return;  // no writing half: every write answers `closed`
    boost::system::error_code ec;
    writing.emplace(pipe->socket.get_executor());
    writing->assign(boost::asio::local::stream_protocol(), fd, ec);
    // After a failed assign the descriptor still belongs to this function and must be closed here;
    // after success `writing` owns it.
    if (ec) {
        ::close(fd);
        writing.reset();
    }
}

void revoke_admin_session(AdminConnection& connection) {
    // Sending only on the first call makes revocation repeatable: the watchdog, a close and a
    // failed read may all revoke the same connection.
    if (!connection.revoked.value()) connection.revoked.send(true);
}

bool is_revoked(const AdminConnection& connection) { return connection.revoked.value(); }

// Checks run from cheap to specific: the flag, the authorizer, then the peer process against the
// expected identity. Being unable to compare the processes is an `io` error; a comparison that
// does not find them the same is `identity_lost`.
std::expected<void, AdminError> verify_admin_session(const AdminConnection& connection) {
    if (is_revoked(connection)) return std::unexpected(error_of(AdminErrorKind::closed));
    if (auto verified = connection.authorizer->verify(); !verified) return verified;
    if (!connection.pipe) return std::unexpected(error_of(AdminErrorKind::closed));
    auto same = same_process_identity(connection.pipe->expected, connection.pipe->process);
    if (!same) return std::unexpected(admin_io_error(same.error()));
    if (*same != IdentityCheck::same)
        return std::unexpected(error_of(AdminErrorKind::identity_lost));
    return {};
}

// Supplies the usual way to open the channel; open_admin_connection takes the connector as an
// argument, so another can be passed in its place.
AdminConnector default_admin_connector() {
    // A coroutine of its own, so that the clock is a named value and not a temporary argument
    // (GCC 12 destroys temporary arguments of a coroutine twice).
    return
        [](boost::asio::any_io_executor executor, std::shared_ptr<const AdminAuthorizer> authorizer)
            -> boost::asio::awaitable<std::expected<AdminPipe, AdminError>> {
            ConnectClock clock;
            co_return co_await connect_admin_pipe(std::move(executor), std::move(authorizer),
                                                  std::move(clock));
        };
}

// The lease is checked before the id, so an outdated document gets the lease's error whether or
// not the connection exists. An id that is only reserved answers `closed`, like an unknown one.
std::expected<std::shared_ptr<AdminConnection>, AdminError> find_connection(
    AdminRelayState& state, const DocumentLease& lease, std::uint64_t id) {
    std::lock_guard lock(state.mutex);
    if (auto current = lease_current_locked(state, lease); !current)
        return std::unexpected(current.error());
    auto it = state.connections.find(id);
    if (it == state.connections.end() || !it->second)
        return std::unexpected(error_of(AdminErrorKind::closed));
    return it->second;
}

// Unlike close_connection, this asks for no lease: it cleans up after a failed read or write,
// which must work even when the document has changed meanwhile.
void remove_connection(AdminRelayState& state, std::uint64_t id) {
    std::shared_ptr<AdminConnection> removed;
    {
        std::lock_guard lock(state.mutex);
        if (auto it = state.connections.find(id); it != state.connections.end()) {
            removed = std::move(it->second);
            state.connections.erase(it);
        }
    }
    if (removed) revoke_admin_session(*removed);
}

std::expected<void, AdminError> close_connection(AdminRelayState& state, const DocumentLease& lease,
                                                 std::uint64_t id) {
    std::shared_ptr<AdminConnection> removed;
    {
        std::lock_guard lock(state.mutex);
        if (auto current = lease_current_locked(state, lease); !current) return current;
        // An unknown id counts as already closed and succeeds. Erasing a null reservation makes
        // the opening coroutine fail when it tries to register.
        if (auto it = state.connections.find(id); it != state.connections.end()) {
            removed = std::move(it->second);
            state.connections.erase(it);
        }
    }
    if (removed) revoke_admin_session(*removed);
    return {};
}

// Works in three steps: reserve an id under the lock, connect without the lock, then register the
// connection under the lock. Since the lock is free during the connect, lease and reservation must
// both be confirmed again afterwards.
boost::asio::awaitable<std::expected<std::uint64_t, AdminError>> open_admin_connection(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, AdminConnector connect) {
    std::uint64_t id = 0;
    std::shared_ptr<const AdminAuthorizer> authorizer;
    {
        std::lock_guard lock(state->mutex);
        if (auto current = lease_current_locked(*state, lease); !current)
            co_return std::unexpected(current.error());
        if (!state->authorizer) co_return std::unexpected(error_of(AdminErrorKind::unavailable));
        // Reservations count too, so several openings at once cannot exceed the limit together.
        if (state->connections.size() >= kMaxAdminConnections)
            co_return std::unexpected(error_of(AdminErrorKind::pipe_busy));
        id = state->next_id.fetch_add(1);
        // Below 2^53 a double holds each integer exactly, so the id survives as a JSON number in
        // the page. Zero is refused as well.
        if (id == 0 || id >= (1ULL << 53U))
            co_return std::unexpected(error_of(AdminErrorKind::identity_lost));
        state->connections.emplace(id, nullptr);
        authorizer = state->authorizer;
    }
    // Frees the reservation on each later exit, including an exception or cancellation. Once the
    // entry holds a connection, release_reservation leaves it alone, so the successful path needs
    // no disarming.
    struct Release {
        AdminRelayState& state;
        std::uint64_t id;
        ~Release() { release_reservation(state, id); }
    } release{*state, id};

    auto executor = co_await boost::asio::this_coro::executor;
    // A page load while the channel opens abandons it (dropping whatever it holds).
    std::optional<std::expected<AdminPipe, AdminError>> connected;
    if (lease_is_current(*state, lease)) {
        // Index 0 means the document changed first; `connected` then stays empty and the attempt
        // ends as `closed` below.
        auto raced = co_await (document_change(*state) || connect(executor, authorizer));
        if (raced.index() == 1) connected.emplace(std::move(std::get<1>(raced)));
    }
    if (!connected || !lease_is_current(*state, lease))
        co_return std::unexpected(error_of(AdminErrorKind::closed));
    if (!*connected) co_return std::unexpected(connected->error());

    auto connection = std::make_shared<AdminConnection>(authorizer, std::move(**connected));
    bool registered = false;
    {
        std::lock_guard lock(state->mutex);
        // The entry may have been removed while the connect was running; the new connection must
        // then not be put back under that id.
        if (auto it = state->connections.find(id); it != state->connections.end() && !it->second) {
            it->second = connection;
            registered = true;
        }
    }
    if (!registered) {
        revoke_admin_session(*connection);
        co_return std::unexpected(error_of(AdminErrorKind::closed));
    }
    // Started only after registration, because the watchdog cleans up by finding this connection
    // under its id.
    watch_connection(state, id, connection, executor);
    co_return id;
}

boost::asio::awaitable<std::expected<void, AdminError>> write_admin_frame(
    AdminConnection& connection, std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    // Lets one frame out at a time: a pong sent by a receiver must not land in the middle of a
    // request's bytes.
    auto held = co_await connection.writer.lock();
    // Each frame gets fresh mask bytes; if the random source fails, nothing is written.
    std::array<std::uint8_t, 4> mask{};
    if (!os::fill_random(std::as_writable_bytes(std::span(mask))))
        co_return std::unexpected(error_of(AdminErrorKind::identity_lost));
    // The deadline starts once the writer lock is held, so time spent queueing behind another
    // frame does not count.
    const auto deadline = std::chrono::steady_clock::now() + kAdminWriteDeadline;
    if (auto verified = verify_admin_session(connection); !verified) co_return verified;
    auto frame = build_admin_frame(opcode, payload, mask);
    if (!frame) co_return std::unexpected(frame.error());
    if (!connection.writing) co_return std::unexpected(error_of(AdminErrorKind::closed));
    // Kept outside the loop so that a write cut short by the tick resumes where it stopped. If 600
    // of 1000 bytes are out when a second passes, the next round starts at byte 600; starting over
    // would corrupt the stream.
    std::size_t written = 0;
    for (;;) {
        if (is_revoked(connection)) co_return std::unexpected(error_of(AdminErrorKind::closed));
        auto raced =
            co_await (revocation(connection) || write_all(*connection.writing, *frame, &written) ||
                      tick(kAdminCheckInterval));
        if (raced.index() == 0) co_return std::unexpected(error_of(AdminErrorKind::closed));
        if (raced.index() == 1) {
            // The daemon is verified once more after the write, so success also means that it was
            // still vouched for when the last byte left.
            if (auto verified = verify_admin_session(connection); !verified) co_return verified;
            co_return std::move(std::get<1>(raced));
        }
        if (auto verified = verify_admin_session(connection); !verified) co_return verified;
        // Looked at only when the tick wins, so `pipe_busy` can come up to about one check
        // interval late. Part of the frame may be out by then, so the connection cannot carry
        // another; both callers in this code remove it.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(error_of(AdminErrorKind::pipe_busy));
    }
}

boost::asio::awaitable<std::expected<void, AdminError>> send_admin_request(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, std::uint64_t id,
    ControlRequest request) {
    auto connection = find_connection(*state, lease, id);
    if (!connection) co_return std::unexpected(connection.error());
    auto text = serialize_control_request(request);
    // A request that breaks a limit fails before any byte is written, so the connection stays open
    // for the next one.
    if (!text) co_return std::unexpected(text.error());
    auto wrote = co_await write_admin_frame(
        **connection, static_cast<std::uint8_t>(AdminOpcode::text),
        std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    // A failed write may have left half a frame in the stream, so the connection is dropped rather
    // than reused.
    if (!wrote) remove_connection(*state, id);
    // A lease that has ended takes precedence over the write's own result, even over success.
    if (auto current = lease_is_current(*state, lease); !current) co_return current;
    co_return wrote;
}

boost::asio::awaitable<std::expected<std::string, AdminError>> receive_admin_message(
    std::shared_ptr<AdminRelayState> state, DocumentLease lease, std::uint64_t id) {
    auto found = find_connection(*state, lease, id);
    if (!found) co_return std::unexpected(found.error());
    auto connection = *found;
    // The inner coroutine gathers all failure exits in one result, so the cleanup after it applies
    // to each of them. It may capture by reference because this coroutine waits for it to finish.
    const auto received =
        co_await [&]() -> boost::asio::awaitable<std::expected<std::string, AdminError>> {
        // Held for the whole message, so two receivers cannot share out the fragments of one
        // message between them.
        auto held = co_await connection->reader.lock();
        std::optional<std::string> message;
        for (;;) {
            if (is_revoked(*connection))
                co_return std::unexpected(error_of(AdminErrorKind::closed));
            // The read position lives in the connection's `progress`, not in this loop, so a frame
            // begun before a tick is not tied to the cancelled read.
            auto raced =
                co_await (revocation(*connection) ||
                          read_admin_frame(connection->pipe->socket, connection->progress) ||
                          tick(kAdminCheckInterval));
            if (raced.index() == 0) co_return std::unexpected(error_of(AdminErrorKind::closed));
            if (raced.index() == 2) {
                if (auto verified = verify_admin_session(*connection); !verified)
                    co_return std::unexpected(verified.error());
                continue;
            }
            if (auto verified = verify_admin_session(*connection); !verified)
                co_return std::unexpected(verified.error());
            auto& frame = std::get<1>(raced);
            if (!frame) co_return std::unexpected(frame.error());
            const std::string_view bytes(reinterpret_cast<const char*>(frame->payload.data()),
                                         frame->payload.size());
            switch (static_cast<AdminOpcode>(frame->opcode)) {
                case AdminOpcode::text:
                    // A second text frame before the first message has finished is refused;
                    // fragments after the first must be continuations.
                    if (message) co_return std::unexpected(error_of(AdminErrorKind::invalid_frame));
                    message.emplace(bytes);
                    break;
                case AdminOpcode::continuation:
                    if (!message)
                        co_return std::unexpected(error_of(AdminErrorKind::invalid_frame));
                    message->append(bytes);
                    break;
                case AdminOpcode::close:
                    co_return std::unexpected(error_of(AdminErrorKind::closed));
                case AdminOpcode::ping: {
                    // Pings are answered even between fragments, and the collected message stays
                    // untouched. This takes the writer lock while holding the reader lock;
                    // write_admin_frame takes no reader lock, so the two cannot wait on each
                    // other.
                    auto pong = co_await write_admin_frame(
                        *connection, static_cast<std::uint8_t>(AdminOpcode::pong), frame->payload);
                    if (!pong) co_return std::unexpected(pong.error());
                    continue;
                }
                case AdminOpcode::pong:
                    continue;
                default:
                    co_return std::unexpected(error_of(AdminErrorKind::invalid_frame));
            }
            // Only text and continuation frames get here, so `message` holds a value. Checking
            // after each fragment stops an endless message early instead of at its end.
            if (message->size() > kMaxAdminMessage)
                co_return std::unexpected(error_of(AdminErrorKind::invalid_frame));
            // For example, a text frame {"a": without `fin` followed by a continuation 1} with
            // `fin` gives {"a":1}. Only the joined text is tested as JSON, since a fragment need
            // not be valid alone.
            if (!frame->fin) continue;
            if (!is_json_object(*message))
                co_return std::unexpected(error_of(AdminErrorKind::invalid_frame));
            co_return std::move(*message);
        }
    }();
    // Any failure, a malformed frame included, ends the connection, so a second call with the same
    // id finds nothing to read from.
    if (!received) remove_connection(*state, id);
    // A message that arrives after the document was replaced is discarded and not handed to the
    // new page.
    if (auto current = lease_is_current(*state, lease); !current)
        co_return std::unexpected(current.error());
    co_return received;
}

}  // namespace tarvo::conn::localdaemon::admin
