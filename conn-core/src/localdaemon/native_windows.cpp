/*
 * Answers who holds the daemon's port and whether a given process is still the one seen before. A
 * process is opened first and its path, user, session and creation time are then read through that
 * handle, because a process id alone can be reused. `inspect_daemon_listener_owner` chains the
 * listener lookup and these checks and ends by repeating the decisive ones; `exact_process_status`
 * lets a caller repeat them later. Failures come back as sentences for the user, and nothing is
 * cached between calls.
 */
#include "localdaemon/native_windows.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "os/folders.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kWildcardListener = "The local daemon port has a wildcard or non-loopback listener";
constexpr std::string_view kAmbiguousOwner = "The local daemon port has ambiguous process ownership";
constexpr std::string_view kAnotherAccount = "The Windows daemon belongs to another Windows account";
constexpr std::string_view kAnotherSession = "The Windows daemon belongs to another Windows session";
constexpr std::string_view kAnotherProcess = "Another process owns the local daemon port";
constexpr std::string_view kChangedDuringInspection = "The Windows daemon changed during inspection";

// "Could not {action} ({the system's message})".
std::string could_not(std::string_view action, const os::SystemError& error) {
    return "Could not " + std::string(action) + " (" + error.message + ")";
}

bool is_loopback_v4(const os::ListenerRow& row) {
    return row.address[0] == 127 && row.address[1] == 0 && row.address[2] == 0 && row.address[3] == 1;
}

// The expected image as the system names a running executable: symbolic links resolved.
std::filesystem::path resolved_image(const std::filesystem::path& image) {
    std::error_code ignored;
    auto resolved = std::filesystem::weakly_canonical(image, ignored);
    // `weakly_canonical` also accepts a path whose last parts don't exist; on an error the path is
    // used as it was given.
    return ignored ? image : resolved;
}

bool is_denied(const os::SystemError& error) { return error.code == EACCES || error.code == EPERM; }

// The name a snapshot shows for an executable: its file name, cut as the system cuts command
// names (15 bytes).
std::string snapshot_name(const std::filesystem::path& image) {
    std::string name = image.filename().string();
    // "background-daemon" becomes "background-daem". Different programs can share a cut name, so a
    // match is only a hint and the full path must decide.
    if (name.size() > 15) name.resize(15);
    return name;
}

}  // namespace

// ---- fixed paths and the ordinary token ----------------------------------------------------

std::expected<FixedDaemonPaths, std::string> fixed_daemon_paths() {
    auto data = os::local_data_home();
    if (!data) return std::unexpected(std::string("could not resolve the installed Windows daemon folder"));
    FixedDaemonPaths paths;
    paths.daemon_dir = *data / "tarvo" / "bin";
    // The log lies one level above the binaries, in "tarvo" and not in "tarvo/bin".
    paths.log_file = paths.daemon_dir.parent_path() / "tarvod.log";
    auto config = os::config_home();
    if (!config) return std::unexpected(std::string("could not resolve the Windows Startup folder"));
    paths.startup_dir = *config / "autostart";
    return paths;
}

bool is_ordinary_token(const os::TokenFacts& token) {
    auto same_and_not_root = [](const std::array<std::uint32_t, 3>& ids) {
        // All three ids must be equal and not root: 1000, 1000, 1000 passes, while 1000, 0, 0, as
        // in a set-user-id program, does not. The groups follow the same rule, and a single
        // effective capability is enough to refuse.
        return ids[0] != 0 && ids[0] == ids[1] && ids[1] == ids[2];
    };
    return same_and_not_root(token.uids) && same_and_not_root(token.gids) && token.effective_capabilities == 0;
}

std::expected<void, std::string> check_ordinary_process_token() {
    auto token = os::current_token();
    if (!token) return std::unexpected(token.error().message);
    if (!is_ordinary_token(*token)) return std::unexpected(std::string(kOrdinaryTokenRefusal));
    return {};
}

// The result reads the other way round from the check above: none means an ordinary token, text
// means a refusal or a failed query.
std::optional<std::string> ordinary_token_refusal_text(const os::ProcessHandle& process) {
    auto token = os::process_token(process);
    if (!token) return could_not("inspect the Windows process token", token.error());
    if (!is_ordinary_token(*token)) return std::string(kOrdinaryTokenRefusal);
    return std::nullopt;
}

// ---- the listener of the daemon port -------------------------------------------------------

std::expected<ListenerOwner, std::string> decide_listener_owner(std::span<const os::ListenerRow> rows,
                                                                std::uint16_t port, std::uint32_t caller_user) {
    auto on_port = [port](const os::ListenerRow& row) {
        // IPv6 rows are passed over; only IPv4 listeners take part in the decision.
        return row.family == os::AddressFamily::ipv4 && row.port == port;
    };
    auto first = std::find_if(rows.begin(), rows.end(), on_port);
    // No listener is a success with `found` unset, not an error.
    if (first == rows.end()) return ListenerOwner{};
    if (!is_loopback_v4(*first)) return std::unexpected(std::string(kWildcardListener));

    ListenerOwner owner{.found = true};
    // Several processes can hold one socket, for instance after a fork, and then no single one can
    // be named as the owner.
    if (first->holders.size() > 1) return std::unexpected(std::string(kAmbiguousOwner));
    if (first->holders.size() == 1) {
        owner.process_id = first->holders.front();
    } else if (!first->socket_user) {
        // The system names no owner at all.
        return std::unexpected(std::string(kAmbiguousOwner));
    } else if (*first->socket_user == 0 || *first->socket_user == caller_user) {
        // Its holder keeps its descriptors from us (only a process with raised privileges keeps
        // them from its own user): nothing of it can be inspected.
        return std::unexpected(could_not("inspect the Windows listener owner", os::system_error(EACCES)));
    } else {
        return std::unexpected(std::string(kAnotherAccount));
    }

    for (auto row = std::next(first); row != rows.end(); ++row) {
        if (!on_port(*row)) continue;
        return std::unexpected(std::string(is_loopback_v4(*row) ? kAmbiguousOwner : kWildcardListener));
    }
    return owner;
}

std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port) {
    auto rows = os::tcp_listeners(port);
    if (!rows) return std::unexpected(could_not("inspect Windows TCP listeners", rows.error()));
    return decide_listener_owner(*rows, port, os::current_user());
}

// The result is one of three: no listener, an identified daemon, or a sentence saying why the
// owner is not accepted. The order of the checks sets which sentence wins: a foreign program is
// reported as such before its account or session is looked at.
DaemonListenerIdentity inspect_daemon_listener_owner(const std::filesystem::path& image, std::uint16_t port) {
    auto owner = loopback_listener_owner(port);
    if (!owner) return std::move(owner.error());
    if (!owner->found) return NoListener{};

    auto process = os::open_process(owner->process_id);
    if (!process) return could_not("inspect the Windows listener owner", process.error());
    auto path = os::process_image_path(*process);
    if (!path) return could_not("read the Windows daemon executable path", path.error());
    // The system reports the path with links resolved, so the expected image must be resolved too,
    // or a daemon installed behind a link would look foreign.
    if (!same_image_path(*path, resolved_image(image))) return std::string(kAnotherProcess);

    auto token = os::process_token(*process);
    if (!token) return could_not("inspect the Windows process token", token.error());
    if (token->uids[0] != os::current_user()) return std::string(kAnotherAccount);

    auto theirs = os::process_session(*process);
    if (!theirs) return could_not("read exact Windows token value", theirs.error());
    auto ours = os::current_session();
    if (!ours) return could_not("read exact Windows token value", ours.error());
    if (*theirs != *ours) return std::string(kAnotherSession);

    auto created = os::process_creation_time(*process);
    if (!created) return could_not("read exact process creation time", created.error());
    // Zero can't tell one process from another, so it is not taken as an identity.
    if (*created == 0) return std::string("Unknown process creation time");

    IdentifiedDaemon daemon{.process = std::move(*process), .process_id = owner->process_id,
                            .creation_time = *created, .elevated = os::is_elevated(*token)};
    // The port was looked up before the process was opened, so the id may have passed to another
    // process or the listener may have changed since. The second look ties the handle, the
    // creation time and the port together.
    auto still = exact_process_status(daemon, port);
    if (!still) return std::move(still.error());
    if (!*still) return std::string(kChangedDuringInspection);
    return daemon;
}

// True only while the same process is alive and holds the port.
std::expected<bool, std::string> exact_process_status(const IdentifiedDaemon& daemon, std::uint16_t port) {
    if (!daemon.process.valid()) return false;  // no process was identified
    auto exited = poll_exact_process_exit(daemon.process, daemon.creation_time);
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return false;
    auto owner = loopback_listener_owner(port);
    // A failed or refused listener lookup gives false here, not an error: ownership that can't be
    // shown counts as lost.
    return owner && owner->found && owner->process_id == daemon.process_id;
}

std::expected<bool, std::string> poll_exact_process_exit(const os::ProcessHandle& process,
                                                         std::uint64_t creation_time) {
    auto now = os::process_creation_time(process);
    if (!now) {
        // The process's folder goes away only once it has been reaped.
        auto exited = os::process_exited(process);
        if (exited && *exited) return true;
        return std::unexpected(could_not("read exact process creation time", now.error()));
    }
    // Another creation time means the handle no longer stands for the recorded process. That is an
    // error and not an exit, so a caller can't take it for proof that the old process ended.
    if (*now != creation_time) return std::unexpected(std::string("Exact outgoing process identity changed"));
    auto exited = os::process_exited(process);
    if (!exited) return std::unexpected(could_not("wait for the exact outgoing process", exited.error()));
    return *exited;
}

// ---- process identities ----------------------------------------------------------------------

std::optional<std::pair<os::ProcessHandle, ProcessIdentity>> open_process_identity(std::uint32_t pid) {
    auto process = os::open_process(pid);
    if (!process) return std::nullopt;
    auto identity = os::read_process_identity(*process);
    // The identity must carry the id that was asked for, otherwise nothing is returned.
    if (!identity || identity->process_id != pid) return std::nullopt;
    return std::pair{std::move(*process), std::move(*identity)};
}

std::expected<IdentityCheck, std::string> same_process_identity(const ProcessIdentity& recorded,
                                                                const os::ProcessHandle& process) {
    auto now = os::read_process_identity(process);
    // An identity that can't be read counts as changed, so this function returns no error of its
    // own.
    return now && *now == recorded ? IdentityCheck::same : IdentityCheck::changed;
}

std::expected<std::vector<os::SnapshotEntry>, std::string> process_session_snapshot() {
    auto snapshot = os::process_snapshot();
    if (!snapshot) {
        // Only E2BIG gets the sentence about the bound; other failures carry the system's message.
        if (snapshot.error().code == E2BIG) {
            return std::unexpected(std::string("Windows process-session metadata changed or exceeded its bound"));
        }
        return std::unexpected("Could not list Windows process sessions (" + snapshot.error().message + ")");
    }
    return std::move(*snapshot);
}

// Looks for a running process of this image whether or not it listens on a port. Entries are
// filtered by the cut name first, and only those that match are opened and compared by full path.
// An error means the answer is unknown and must not be read as "not running".
std::expected<bool, std::string> daemon_named_process_running(const std::filesystem::path& image) {
    auto ours = os::current_session();
    if (!ours) return std::unexpected(could_not("identify the caller's Windows session", ours.error()));
    auto snapshot = process_session_snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    if (image.filename().empty()) return std::unexpected(std::string("The daemon image has no file name"));
    const std::string name = snapshot_name(image);
    const std::filesystem::path expected = resolved_image(image);

    for (const auto& entry : *snapshot) {
        if (entry.name != name) continue;
        auto process = os::open_process(entry.process_id);
        if (!process) {
            if (process.error().code == ESRCH) continue;  // gone since the snapshot
            return std::unexpected("Could not inspect a process named like the daemon (" +
                                   process.error().message + ")");
        }
        auto exited = os::process_exited(*process);
        if (!exited) return std::unexpected(could_not("check a daemon-named process", exited.error()));
        // A process that has exited but is not yet reaped still appears in the snapshot; it
        // doesn't count as running.
        if (*exited) continue;
        auto path = os::process_image_path(*process);
        if (!path) {
            if (path.error().code == ENOENT || path.error().code == ESRCH) continue;  // exited meanwhile
            if (is_denied(path.error())) {
                auto token = os::process_token(*process);
                // A path we may not read matters only if the process could be our daemon, in this
                // session and under this user. Others are skipped, so a same-named process of
                // another account doesn't block the answer.
                if (entry.session_id != *ours || !token || token->uids[0] != os::current_user()) continue;
                return std::unexpected("Could not inspect a process named like the daemon (" +
                                       path.error().message + ")");
            }
            return std::unexpected(could_not("read a daemon-named process's executable path", path.error()));
        }
        if (same_image_path(*path, expected)) return true;
    }
    return false;
}

// Compares the text exactly, with case and without resolving links, so callers pass an expected
// path that is already resolved.
bool same_image_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
}

// ---- the exact child -------------------------------------------------------------------------

std::expected<ExactChildIdentity, std::string> query_exact_child_identity(const os::ProcessHandle& child,
                                                                          std::uint32_t reported_pid) {
    auto pid = os::process_id_of(child);
    if (!pid) return std::unexpected(pid.error().message);
    auto created = os::process_creation_time(child);
    if (!created) {
        // A child reaped already has no start time to read: its identity is unknown.
        if (!*pid) return std::unexpected(std::string("unknown exact child identity"));
        return std::unexpected(created.error().message);
    }
    // The handle's id must be known, not zero and equal to the one reported at creation, and the
    // creation time must not be zero. Short of that the child counts as unidentified.
    if (!*pid || **pid == 0 || **pid != reported_pid || *created == 0) {
        return std::unexpected(std::string("unknown exact child identity"));
    }
    return ExactChildIdentity{.process_id = **pid, .creation_time = *created};
}

// Takes over the handle even when the identity is unknown, so the child is not lost. Its id and
// time are then only defaults, and `identity_known` must be looked at before they are used.
ExactChild capture_exact_child(os::ProcessHandle child,
                               const std::expected<ExactChildIdentity, std::string>& identity,
                               WindowsInstallPaths paths) {
    return ExactChild{.process = std::move(child),
                      .identity = identity.value_or(ExactChildIdentity{}),
                      .identity_known = identity.has_value(),
                      .paths = std::move(paths)};
}

}  // namespace tarvo::conn::localdaemon
