#pragma once
// What runs on this computer's daemon port, and whether it is the installed daemon of this
// user, ordinary or elevated: the process-identity checks combined with a cheap loopback probe
// of the daemon's control endpoint. Every call is independent; nothing is cached.
//
// The coroutines run on the caller's runtime; the process inspections are short synchronous
// calls on its thread, the probe and the absence proof the only awaited network operations.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/native_windows.hpp"

namespace tarvo::conn::localdaemon {

struct WindowsExecutionStatus {
    enum class State {
        NotRunning,  // nothing listens on the port and a connection to it is refused
        Running,     // the installed daemon of this user and session, ordinary, owns and answers
        Elevated,    // as Running, but the daemon runs with raised privileges
        Unknown,     // anything else, with the reason
    };
    State state = State::Unknown;
    std::optional<std::uint32_t> process_id;  // Running, Elevated (0 when it could not be read)
    std::optional<std::string> message;       // Unknown
    bool operator==(const WindowsExecutionStatus&) const = default;
};

// The execution summary.
struct ExecutionLevel {
    enum class Kind {
        Standard,       // ordinary daemon, with its process id
        Administrator,  // elevated daemon
        Stopped,        // not running
        Unknown,        // with a text
    };
    Kind kind = Kind::Unknown;
    std::uint32_t process_id = 0;  // Standard
    std::string text;              // Unknown
    bool operator==(const ExecutionLevel&) const = default;
};

// The diagnostic form: "Standard(1234)", "Administrator", "Stopped", "Unknown(\"why\")".
std::string to_string(const ExecutionLevel& level);

// The probe request for `address` ("127.0.0.1:9702"), sent byte for byte.
std::string probe_request(std::string_view address);

// Whether `bytes` begin with an HTTP/1 status line: "HTTP/1." then a digit, a space and three
// digits. Any status code counts: a refusal proves the daemon's HTTP layer as well.
bool is_http1_status_line(std::string_view bytes);

// Sends the probe to `address` and reads at most 12 bytes: answered (true) when they begin an
// HTTP/1 status line, not answered (false), or the error of the connection, write or read.
boost::asio::awaitable<std::expected<bool, std::string>> probe_daemon_control(boost::asio::ip::tcp::endpoint address);

// The probe under `limit`: true only for an answer within it.
boost::asio::awaitable<bool> probe_native_daemon(boost::asio::ip::tcp::endpoint address,
                                                 std::chrono::steady_clock::duration limit);

// The execution status of the daemon of `paths` on 127.0.0.1:`port`. Every failure is an
// Unknown status with its text.
boost::asio::awaitable<WindowsExecutionStatus> windows_execution_status(FixedDaemonPaths paths, std::uint16_t port);
// The same for the fixed paths and the daemon's port 9702; paths that cannot be resolved are
// an Unknown status with that failure's text.
boost::asio::awaitable<WindowsExecutionStatus> windows_execution_status();

ExecutionLevel classify_execution_status(const WindowsExecutionStatus& status);

// windows_execution_status() then classify_execution_status.
boost::asio::awaitable<ExecutionLevel> daemon_execution_summary();

// Whether the daemon runs as administrator, as the page asks it: false for Standard, true for
// Administrator, none for Stopped and Unknown.
std::optional<bool> runs_as_administrator(const ExecutionLevel& level);

}  // namespace tarvo::conn::localdaemon
