#pragma once
// Which process the native daemon is: the fixed per-user paths it runs from, the ordinary-token
// rule, who owns the loopback listener of its port and whether that owner is the installed
// daemon of this user and session, whether a recorded process is still the same one, whether
// a process named like the daemon runs, and the exact identity of a child just started.
//
// The answers are snapshots of the system's state; callers re-check what they act on. All
// calls are short synchronous system calls. Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "localdaemon/install_paths.hpp"
#include "os/process_identity.hpp"

namespace tarvo::conn::localdaemon {

// ---- fixed paths and the ordinary token ----------------------------------------------------

// The fixed per-user locations of the native daemon, from the system's own folders: the daemon
// folder "tarvo/bin" in the local application data folder, tarvod.log in its parent, and the
// folder of programs started at logon.
struct FixedDaemonPaths {
    std::filesystem::path daemon_dir;
    std::filesystem::path log_file;
    std::filesystem::path startup_dir;
};
std::expected<FixedDaemonPaths, std::string> fixed_daemon_paths();

// The refusal of a process whose token is not ordinary.
inline constexpr std::string_view kOrdinaryTokenRefusal =
    "ordinary startup requires a known medium-integrity, non-elevated process token";

// Whether a token is an ordinary user's: real, effective and saved ids equal and not 0, for
// the user and for the group, and no effective capability.
bool is_ordinary_token(const os::TokenFacts& token);

// The current process's token must be ordinary; else "ordinary startup requires a known
// medium-integrity, non-elevated process token", or the system's error when it cannot be read.
std::expected<void, std::string> check_ordinary_process_token();

// None when the held process's token is ordinary, else the refusal of
// check_ordinary_process_token (or the failure to read the token).
std::optional<std::string> ordinary_token_refusal_text(const os::ProcessHandle& process);

// ---- the listener of the daemon port -------------------------------------------------------

// Who owns the loopback listener of a port.
struct ListenerOwner {
    bool found = false;
    std::uint32_t process_id = 0;  // when found
};

// The decision over the listening rows of the system: the first IPv4 row on `port` decides; it
// must be on 127.0.0.1 with exactly one holder and no other row may share the port. IPv6 rows
// are not looked at. `caller_user` is the account of the asking process. A socket whose holder
// cannot be read (one of the superuser, or of this user held by a process with raised
// privileges) is an owner that cannot be inspected: a refusal, like any owner whose process
// cannot be opened, since nothing of its program, account or session can be checked.
std::expected<ListenerOwner, std::string> decide_listener_owner(std::span<const os::ListenerRow> rows,
                                                                std::uint16_t port, std::uint32_t caller_user);

// The listener owner of `port` on this system, or a refusal text.
std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port);

// The installed daemon identified as the owner of the port's listener.
struct IdentifiedDaemon {
    os::ProcessHandle process;
    std::uint32_t process_id = 0;
    std::uint64_t creation_time = 0;
    bool elevated = false;
};
struct NoListener {};
// No listener, the identified daemon, or a refusal text.
using DaemonListenerIdentity = std::variant<NoListener, IdentifiedDaemon, std::string>;

// Whether the owner of the loopback listener of `port` is the process of `image`, run by this
// user in this session, still running after the checks.
DaemonListenerIdentity inspect_daemon_listener_owner(const std::filesystem::path& image, std::uint16_t port);

// Whether the identified daemon still runs and still owns the loopback listener of `port`.
std::expected<bool, std::string> exact_process_status(const IdentifiedDaemon& daemon, std::uint16_t port);

// Whether a held process has exited, without waiting; its start time is read again first and
// must still be `creation_time`.
std::expected<bool, std::string> poll_exact_process_exit(const os::ProcessHandle& process,
                                                         std::uint64_t creation_time);

// ---- process identities ----------------------------------------------------------------------

using os::ProcessIdentity;
using os::read_process_identity;

// Holds process `pid` and reads its identity; none when either fails.
std::optional<std::pair<os::ProcessHandle, ProcessIdentity>> open_process_identity(std::uint32_t pid);

enum class IdentityCheck { same, changed };
// Reads the identity again through the recorded handle and compares every field; an identity
// that cannot be read any more counts as changed.
std::expected<IdentityCheck, std::string> same_process_identity(const ProcessIdentity& recorded,
                                                                const os::ProcessHandle& process);

// The running processes with their names and sessions.
std::expected<std::vector<os::SnapshotEntry>, std::string> process_session_snapshot();

// Whether a process of `image` runs. Processes of the same name that belong to another account
// or session and cannot be inspected are passed over; one of this user's that cannot be is an
// error.
std::expected<bool, std::string> daemon_named_process_running(const std::filesystem::path& image);

// Whether two executable paths name the same image. Linux: exactly equal, so that an image
// the system reports as "… (deleted)" is another image.
bool same_image_path(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- the exact child -------------------------------------------------------------------------

struct ExactChildIdentity {
    std::uint32_t process_id = 0;
    std::uint64_t creation_time = 0;
};

// The identity of a child just started, read through its handle: the process id the handle
// names and its start time; "unknown exact child identity" when either is unknown or the id is
// not `reported_pid`, the one the start reported.
std::expected<ExactChildIdentity, std::string> query_exact_child_identity(const os::ProcessHandle& child,
                                                                          std::uint32_t reported_pid);

// A started child with the identity read right after it was created and the installer paths
// it was started for.
struct ExactChild {
    os::ProcessHandle process;
    ExactChildIdentity identity;
    bool identity_known = false;
    WindowsInstallPaths paths;
};
ExactChild capture_exact_child(os::ProcessHandle child,
                               const std::expected<ExactChildIdentity, std::string>& identity,
                               WindowsInstallPaths paths);

}  // namespace tarvo::conn::localdaemon
