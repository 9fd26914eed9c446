/*
 * Finds out whether the local daemon runs and at which level, from the owner of its port and a
 * live HTTP probe. `windows_execution_status` first asks who listens: without a listener it wants
 * a refused connection as proof, and with an identified daemon it probes the port and then checks
 * that the process is still the same. Whatever cannot be proved ends as `Unknown` with a message,
 * not as a guess. `classify_execution_status` turns the status into an `ExecutionLevel`, which
 * `to_string` and `runs_as_administrator` read. Nothing is cached between calls.
 */
#include "localdaemon/execution.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <variant>

#include "async/time_limit.hpp"
#include "localdaemon/installer_settings.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using State = WindowsExecutionStatus::State;
// Errors come back as values beside the result instead of being thrown, so each step can turn them
// into a text or a verdict.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How long an identified daemon has to answer the probe, and how long a connection to a port
// without a listener may take to be refused.
constexpr auto kProbeLimit = std::chrono::seconds(1);
constexpr auto kAbsenceLimit = std::chrono::seconds(3);

WindowsExecutionStatus unknown(std::string message) {
    return WindowsExecutionStatus{.state = State::Unknown, .process_id = std::nullopt, .message = std::move(message)};
}

// `Running` and `Elevated` need a process id here, since `classify_execution_status` treats either
// without one as unknown. `NotRunning` has none to give.
WindowsExecutionStatus with_state(State state, std::optional<std::uint32_t> process_id) {
    return WindowsExecutionStatus{.state = state, .process_id = process_id, .message = std::nullopt};
}

std::string address_text(const tcp::endpoint& address) {
    return address.address().to_string() + ":" + std::to_string(address.port());
}

// Gives the error code as the coroutine's result, so that the connect can be run under
// `with_time_limit`.
asio::awaitable<boost::system::error_code> connect_socket(tcp::socket& socket, tcp::endpoint address) {
    auto [error] = co_await socket.async_connect(address, tuple_awaitable);
    co_return error;
}

// True when the system refuses a connection to `address` within its limit: nothing listens.
asio::awaitable<bool> connection_refused(tcp::endpoint address) {
    // Declared before the connect that refers to it, so it outlives that coroutine.
    tcp::socket socket(co_await asio::this_coro::executor);
    auto connect = connect_socket(socket, address);
    auto result = co_await async::with_time_limit(std::move(connect), kAbsenceLimit);
    // A connection that succeeds, runs out of time or fails in another way proves nothing about
    // the port, so each of these gives false.
    co_return result && *result == asio::error::connection_refused;
}

ExecutionLevel level(ExecutionLevel::Kind kind, std::uint32_t process_id = 0, std::string text = {}) {
    return ExecutionLevel{.kind = kind, .process_id = process_id, .text = std::move(text)};
}

}  // namespace

std::string to_string(const ExecutionLevel& level) {
    switch (level.kind) {
        case ExecutionLevel::Kind::Standard: return "Standard(" + std::to_string(level.process_id) + ")";
        case ExecutionLevel::Kind::Administrator: return "Administrator";
        case ExecutionLevel::Kind::Stopped: return "Stopped";
        case ExecutionLevel::Kind::Unknown: break;
    }
    return "Unknown(" + quoted(level.text, QuoteForm::debug) + ")";
}

std::string probe_request(std::string_view address) {
    // A plain GET without upgrade headers. It asks for an ordinary HTTP answer, after which the
    // connection is to be closed.
    return "GET /ws/control HTTP/1.1\r\nHost: " + std::string(address) + "\r\nConnection: close\r\n\r\n";
}

bool is_http1_status_line(std::string_view bytes) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length test comes first and keeps the indexes up to 11 in range; "HTTP/1.1 200" is
    // exactly 12 characters. The status itself is not judged, so "HTTP/1.1 400" passes as well,
    // while an answer starting "HTTP/2" does not.
    return bytes.size() >= 12 && bytes.starts_with("HTTP/1.") && digit(bytes[7]) && bytes[8] == ' ' &&
           digit(bytes[9]) && digit(bytes[10]) && digit(bytes[11]);
}

asio::awaitable<std::expected<bool, std::string>> probe_daemon_control(tcp::endpoint address) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connect_error] = co_await socket.async_connect(address, tuple_awaitable);
    if (connect_error) co_return std::unexpected(connect_error.message());
    // Kept in a named local because the buffer given to `async_write` only points at it.
    const std::string request = probe_request(address_text(address));
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), tuple_awaitable);
    if (write_error) co_return std::unexpected(write_error.message());
    if (written != request.size()) co_return std::unexpected(std::string("the probe request was not written"));
    std::array<char, 12> head{};
    std::size_t got = 0;
    // TCP may deliver the status line in pieces, say 5 bytes and then 7, so reading goes on until
    // all 12 are there.
    while (got < head.size()) {
        auto [read_error, n] =
            co_await socket.async_read_some(asio::buffer(head.data() + got, head.size() - got), tuple_awaitable);
        // Counted before the error is looked at, so that bytes delivered along with it are not
        // lost.
        got += n;
        // An early end is no error: the short text fails the length test and the result is false.
        if (read_error == asio::error::eof) break;
        if (read_error) co_return std::unexpected(read_error.message());
    }
    co_return is_http1_status_line(std::string_view(head.data(), got));
}

asio::awaitable<bool> probe_native_daemon(tcp::endpoint address, std::chrono::steady_clock::duration limit) {
    auto probe = probe_daemon_control(address);
    auto answer = co_await async::with_time_limit(std::move(probe), limit);
    // Three layers must hold: the probe ended in time, its connection did not fail, and the bytes
    // were a status line. The caller cannot tell which one was missing.
    co_return answer && *answer && **answer;
}

asio::awaitable<WindowsExecutionStatus> windows_execution_status(FixedDaemonPaths paths, std::uint16_t port) {
    const tcp::endpoint address(asio::ip::address_v4::loopback(), port);
    auto identity = inspect_daemon_listener_owner(daemon_exe_path(paths.daemon_dir), port);
    if (auto* refusal = std::get_if<std::string>(&identity)) co_return unknown(std::move(*refusal));
    if (std::holds_alternative<NoListener>(identity)) {
        // The lookup that found no owner is not enough for `NotRunning`; the connection must be
        // refused as well.
        const bool refused = co_await connection_refused(address);
        if (refused) co_return with_state(State::NotRunning, std::nullopt);
        co_return unknown("The local daemon port could not be proved absent");
    }

    auto& daemon = std::get<IdentifiedDaemon>(identity);
    // The token check applies only to a daemon that is not elevated; an elevated one goes straight
    // on to the probe.
    if (!daemon.elevated) {
        if (auto refusal = ordinary_token_refusal_text(daemon.process)) co_return unknown(std::move(*refusal));
    }
    const bool answered = co_await probe_native_daemon(address, kProbeLimit);
    if (!answered) co_return unknown("The Windows daemon's listener is not ready");
    // The probe may have been suspended for up to a second, during which the daemon could exit and
    // another process take the port. Checking again after the answer ties it to the process
    // identified at the start.
    auto still = exact_process_status(daemon, port);
    if (!still) co_return unknown(std::move(still.error()));
    if (!*still) co_return unknown("The Windows daemon changed while its execution status was checked");
    co_return with_state(daemon.elevated ? State::Elevated : State::Running, daemon.process_id);
}

asio::awaitable<WindowsExecutionStatus> windows_execution_status() {
    auto paths = fixed_daemon_paths();
    if (!paths) co_return unknown(std::move(paths.error()));
    FixedDaemonPaths fixed = std::move(*paths);
    co_return co_await windows_execution_status(std::move(fixed), daemon_port());
}

ExecutionLevel classify_execution_status(const WindowsExecutionStatus& status) {
    using Kind = ExecutionLevel::Kind;
    switch (status.state) {
        case State::NotRunning: return level(Kind::Stopped);
        case State::Running:
            // A state without the field it needs leaves the switch and ends as "unknown state":
            // `Running` without a process id is not reported as `Standard(0)`.
            if (status.process_id) return level(Kind::Standard, *status.process_id);
            break;
        case State::Elevated:
            // The process id is required but not passed on, so an `Administrator` level carries 0.
            if (status.process_id) return level(Kind::Administrator);
            break;
        case State::Unknown:
            if (status.message) return level(Kind::Unknown, 0, *status.message);
            break;
    }
    return level(Kind::Unknown, 0, "unknown state");
}

asio::awaitable<ExecutionLevel> daemon_execution_summary() {
    auto status = co_await windows_execution_status();
    co_return classify_execution_status(status);
}

// An empty result means that the level is not known or nothing runs, so callers must not read it
// as false.
std::optional<bool> runs_as_administrator(const ExecutionLevel& level) {
    switch (level.kind) {
        case ExecutionLevel::Kind::Standard: return false;
        case ExecutionLevel::Kind::Administrator: return true;
        case ExecutionLevel::Kind::Stopped:
        case ExecutionLevel::Kind::Unknown: break;
    }
    return std::nullopt;
}

}  // namespace tarvo::conn::localdaemon
