#pragma once
// What the operating system tells about processes and their listening sockets: the listeners of
// a TCP port with the processes that hold them, a process held by a handle so that its id keeps
// naming it, the facts of its identity and token, and a snapshot of the running processes.
//
// Every call reads the current state of the system; nothing is cached. Any thread.
//
// Linux: a held process is a pidfd together with a descriptor of its /proc folder, opened on
// the same living process; every fact is read through that folder, so a reused process id can
// never answer for the process that was held. Listeners come from sock_diag (IPv4, TCP_LISTEN)
// and their holders from the /proc/<pid>/fd links this process may read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/error.hpp"

namespace tarvo::os {

using ProcessId = std::uint32_t;
struct DetachedStart;  // os/process_start.hpp

// A process held open. While held, its process id cannot be given to another process before
// the held one has been reaped, and every fact read through the handle is the held process's.
// Move-only; closing it releases the process.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool valid() const { return pidfd_ >= 0; }
    // The process id the handle was opened for.
    ProcessId id() const { return pid_; }
    int pidfd() const { return pidfd_; }
    int proc_dir() const { return proc_dir_; }

private:
    friend std::expected<ProcessHandle, SystemError> open_process(ProcessId pid);
    friend std::expected<ProcessHandle, SystemError> start_detached(const DetachedStart& start);
    int pidfd_ = -1;
    int proc_dir_ = -1;
    ProcessId pid_ = 0;
};

// Holds the living process `pid`. A process that has already exited cannot be held (ESRCH).
std::expected<ProcessHandle, SystemError> open_process(ProcessId pid);

// The process id read back from the handle itself (the pidfd's own record), as the system
// keeps it: 0 when the process is not visible here, none once it has been reaped.
std::expected<std::optional<ProcessId>, SystemError> process_id_of(const ProcessHandle& process);

// Whether the held process has exited, without waiting.
std::expected<bool, SystemError> process_exited(const ProcessHandle& process);

// The process's start time (Linux: clock ticks after boot, field 22 of /proc/<pid>/stat).
std::expected<std::uint64_t, SystemError> process_creation_time(const ProcessHandle& process);

// The full path of the process's executable, as the system names it (Linux: the /proc/<pid>/exe
// link; " (deleted)" is appended by the system when the file is gone). Needs the right to read
// the process's descriptors: another account's process, or one with raised privileges, is
// refused (EACCES).
std::expected<std::filesystem::path, SystemError> process_image_path(const ProcessHandle& process);

// The credentials of a process token.
struct TokenFacts {
    std::array<std::uint32_t, 3> uids{};  // real, effective, saved
    std::array<std::uint32_t, 3> gids{};  // real, effective, saved
    std::uint64_t effective_capabilities = 0;
};
std::expected<TokenFacts, SystemError> process_token(const ProcessHandle& process);
// The calling thread's own credentials.
std::expected<TokenFacts, SystemError> current_token();

// The login session of a process (Linux: the audit session id, 4294967295 when unset).
std::expected<std::uint32_t, SystemError> process_session(const ProcessHandle& process);
std::expected<std::uint32_t, SystemError> current_session();

// The account the current process runs for (Linux: the real uid).
std::uint32_t current_user();

// Everything that identifies a process, read through its handle; every field is known.
struct ProcessIdentity {
    std::filesystem::path image_path;  // the executable
    std::string user;                  // the account: the real uid in decimal (a SID on Windows)
    std::uint64_t creation_time = 0;   // the start time
    std::uint64_t logon_session = 0;   // the login session (Linux: the audit session id)
    ProcessId process_id = 0;
    std::uint32_t session_id = 0;      // the session (Linux: the audit session id)
    bool elevated = false;             // Linux: effective uid 0 or any effective capability
    bool operator==(const ProcessIdentity&) const = default;
};

// Whether a token runs with raised privileges: effective uid 0 or any effective capability.
bool is_elevated(const TokenFacts& token);

// The identity of the held process, or none when any of it cannot be read or is not known
// (a process that exited, a zero start time, no executable path).
std::optional<ProcessIdentity> read_process_identity(const ProcessHandle& process);

// One listening TCP socket.
enum class AddressFamily { ipv4, ipv6 };
struct ListenerRow {
    AddressFamily family = AddressFamily::ipv4;
    std::array<std::uint8_t, 16> address{};    // network order; IPv4 in the first four bytes
    std::uint16_t port = 0;
    std::optional<std::uint32_t> socket_user;  // the account that owns the socket, where told
    std::uint64_t socket_id = 0;               // Linux: the socket's inode
    // The processes seen holding the socket: on Linux only those whose descriptors this process
    // may read (at most kMaxListenerHolders); on Windows the owning process unless it is 0.
    std::vector<ProcessId> holders;
};
inline constexpr std::size_t kMaxListenerHolders = 8;

// The IPv4 listening sockets on `port`, in the system's order, with their holders.
std::expected<std::vector<ListenerRow>, SystemError> tcp_listeners(std::uint16_t port);

// One running process of a snapshot.
struct SnapshotEntry {
    std::string name;  // Linux: the command name (comm, at most 15 bytes)
    ProcessId process_id = 0;
    std::uint32_t session_id = 0;
};
inline constexpr std::size_t kMaxSnapshotEntries = 1 << 20;

// The running processes with a name, at most kMaxSnapshotEntries (more is an error, E2BIG).
std::expected<std::vector<SnapshotEntry>, SystemError> process_snapshot();

}  // namespace tarvo::os
