/*
 * Identifies processes on Linux and finds which of them hold listening TCP sockets. A process is
 * pinned by a pidfd and an open /proc folder taken together in open_process; later reads go
 * through that folder, and the pidfd tells whether the process has ended. read_process_identity
 * checks for exit before and after gathering its facts, so that they all belong to one living
 * process. Listeners come from a netlink dump and are then matched by socket inode against the
 * descriptor links under /proc. Failures travel as SystemError values, except in
 * read_process_identity, which reduces them to an empty result.
 */
#include "os/process_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace tarvo::os {
namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    // The default of -1 means that nothing is owned, and the destructor then closes nothing.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in the meantime.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it from then on. The -1 left behind keeps
    // the destructor from doing so.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A directory stream closed when it goes out of scope.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Builds an error for a condition found by this code's own checks, pairing an errno code with a
// text that says what was wrong.
SystemError own_error(int code, std::string text) {
    return SystemError{.code = code, .message = std::move(text)};
}

// Reads a small file below `dir` whole; more than `limit` bytes is an error.
std::expected<std::string, SystemError> read_small(int dir, const char* name, std::size_t limit) {
    // `dir` may also be AT_FDCWD, and an absolute `name` ignores it. O_NOFOLLOW refuses a symbolic
    // link only as the last part of the path, so "/proc/self/sessionid" still opens although
    // "self" is a link.
    Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::unexpected(last_system_error());
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so `out` can pass the limit by at most one buffer before the
        // read is given up. A file of exactly `limit` bytes is accepted.
        if (out.size() > limit) return std::unexpected(own_error(EFBIG, std::string(name) + " is too large"));
    }
    return out;
}

// The bound handed to each read_small call here, 65536 bytes.
constexpr std::size_t kProcFileLimit = 64 * 1024;

// Accepts the text only if all of it is one number that fits T: "12a", "", " 12" and an
// overflowing value all give nullopt. Callers trim first where blanks may occur, and the /proc
// scans rely on the strictness to pass over names such as "self".
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of a "Key:\tvalue" line of a /proc status-like text.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
    // Walks line by line; a last line without a newline ends at the end of the text.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // The colon must follow the key directly, so a longer key that merely starts with `key`
        // does not match. The size test comes first because it makes line[key.size()] a valid
        // index.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            // The result points into `text`, so the string behind it must outlive the value.
            return trim(line.substr(key.size() + 1));
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The three first numbers of a "Uid:" or "Gid:" line (real, effective, saved).
std::optional<std::array<std::uint32_t, 3>> three_ids(std::string_view value) {
    // For "1000\t1001\t1002\t1003" each round cuts one number off the front, giving {1000, 1001,
    // 1002}; the fourth is left unread. With fewer than three numbers a later round parses an
    // empty text and the whole result is nullopt.
    std::array<std::uint32_t, 3> ids{};
    for (auto& id : ids) {
        value = trim(value);
        std::size_t end = value.find_first_of(" \t");
        auto number = parse_number<std::uint32_t>(value.substr(0, end));
        if (!number) return std::nullopt;
        id = *number;
        value = end == std::string_view::npos ? std::string_view() : value.substr(end);
    }
    return ids;
}

// Stands for "no session" in results. It is a successful value, not an error, so callers that
// compare sessions will find two unset ones equal.
constexpr std::uint32_t kUnsetSession = 0xFFFFFFFF;

// ENOENT alone is ambiguous, since the process may simply be gone. This process's own file settles
// it: if that is missing as well, the kernel offers no session ids and the answer is
// kUnsetSession; otherwise the error is returned.
std::expected<std::uint32_t, SystemError> read_session(int dir, const char* name) {
    auto text = read_small(dir, name, kProcFileLimit);
    // A kernel built without audit keeps no session ids: every process's is unset.
    if (!text && text.error().code == ENOENT && ::access("/proc/self/sessionid", F_OK) != 0) return kUnsetSession;
    if (!text) return std::unexpected(text.error());
    auto value = parse_number<std::uint32_t>(trim(*text));
    if (!value) return std::unexpected(own_error(EINVAL, "unreadable session id"));
    return *value;
}

// A pidfd becomes readable once its process has terminated. The zero timeout makes this a question
// about the present moment that does not wait.
std::expected<bool, SystemError> poll_exited(int pidfd) {
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    for (;;) {
        int n = ::poll(&p, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
    }
}

// ---- listeners --------------------------------------------------------------------------

constexpr std::size_t kMaxListenerMessages = 1 << 20;  // listening sockets read from the kernel
// Matching sockets kept for one port; one more makes the whole query fail with E2BIG instead of
// returning a shortened list.
constexpr std::size_t kMaxListenersOnPort = 1024;
// One shared budget: find_holders adds both process folders and descriptor links to the same
// counter.
constexpr std::size_t kMaxScannedEntries = 1 << 24;  // processes and descriptors looked at

// Asks the kernel for a dump of IPv4 TCP sockets in the listening state and keeps those bound to
// `port`, given in host byte order. The holders of the rows are left for find_holders to fill.
std::expected<std::vector<ListenerRow>, SystemError> listening_sockets(std::uint16_t port) {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::unexpected(last_system_error());
    // The kernel answers at once; the limit only guards against a dump that never ends.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    // The field is a bit mask of states, not a state number: TCP_LISTEN is 10, so the mask is 1 <<
    // 10 = 0x400.
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t sent = ::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                                sizeof kernel);
        if (sent >= 0) break;
        if (errno != EINTR) return std::unexpected(last_system_error());
    }

    std::vector<ListenerRow> rows;
    std::size_t seen = 0;
    // Aligned because the bytes are read in place as nlmsghdr structures.
    alignas(nlmsghdr) char buffer[32 * 1024];
    // One datagram can carry several messages and the dump can span several datagrams. NLMSG_DONE
    // is the only way out with rows; a timeout, an empty read or a broken message fails the whole
    // call, so a partial table is not mistaken for a full one.
    for (;;) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (n == 0) return std::unexpected(own_error(EPROTO, "the socket table ended early"));
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return rows;
            if (h->nlmsg_type == NLMSG_ERROR) {
                auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                // The length is checked before `e` is read, since a short message would not hold a
                // whole nlmsgerr.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    return std::unexpected(own_error(EPROTO, "the socket table is incomplete"));
                }
                // Netlink carries errno values negated, so -13 in the message becomes code 13.
                return std::unexpected(system_error(-e->error));
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return std::unexpected(own_error(EPROTO, "the socket table is incomplete"));
            }
            if (++seen > kMaxListenerMessages) {
                return std::unexpected(own_error(E2BIG, "the socket table exceeded its bound"));
            }
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->idiag_family != AF_INET || m->idiag_state != TCP_LISTEN) continue;
            // The port in the message is in network byte order: 8080 is sent as the bytes 1F 90
            // and must be swapped on a little-endian machine before comparing.
            if (ntohs(m->id.idiag_sport) != port) continue;
            if (rows.size() >= kMaxListenersOnPort) {
                return std::unexpected(own_error(E2BIG, "the port's listeners exceeded their bound"));
            }
            ListenerRow row;
            row.family = AddressFamily::ipv4;
            std::memcpy(row.address.data(), &m->id.idiag_src[0], 4);
            row.port = port;
            row.socket_user = m->idiag_uid;
            // This inode is the key by which find_holders recognises the socket in "socket:[N]"
            // links.
            row.socket_id = m->idiag_inode;
            rows.push_back(std::move(row));
        }
    }
}

// The inode of a "socket:[N]" descriptor link.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
    // The prefix has 8 characters and the bracket one. "socket:[12345]" has 14, so substr(8, 5)
    // yields "12345". Both tests passing means at least 9 characters, so the subtraction cannot
    // wrap.
    if (!link.starts_with("socket:[") || !link.ends_with("]")) return std::nullopt;
    return parse_number<std::uint64_t>(link.substr(8, link.size() - 9));
}

// Fills the holders of `rows` from the descriptor links of every process this one may read.
std::expected<void, SystemError> find_holders(std::vector<ListenerRow>& rows) {
    // Without rows there is nothing to match, and the walk over all processes is spared.
    if (rows.empty()) return {};
    Dir proc(::opendir("/proc"));
    if (!proc) return std::unexpected(last_system_error());
    std::size_t scanned = 0;
    while (dirent* entry = ::readdir(proc.get())) {
        auto pid = parse_number<ProcessId>(entry->d_name);
        if (!pid) continue;
        if (++scanned > kMaxScannedEntries) {
            return std::unexpected(own_error(E2BIG, "the process table exceeded its bound"));
        }
        std::string fd_path = std::string(entry->d_name) + "/fd";
        int fd_dir = ::openat(::dirfd(proc.get()), fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_dir < 0) continue;  // gone, or not ours to read
        // From here the stream owns fd_dir and closes it. Only when fdopendir fails does the
        // descriptor remain ours to close.
        Dir fds(::fdopendir(fd_dir));
        if (!fds) {
            ::close(fd_dir);
            continue;
        }
        while (dirent* link = ::readdir(fds.get())) {
            if (link->d_name[0] == '.') continue;
            if (++scanned > kMaxScannedEntries) {
                return std::unexpected(own_error(E2BIG, "the process table exceeded its bound"));
            }
            char target[64];
            ssize_t n = ::readlinkat(fd_dir, link->d_name, target, sizeof target);
            // A result that fills the buffer may be cut off and is skipped. No socket link is lost
            // by this: with a 20-digit inode it has 29 characters.
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
            auto inode = socket_inode(std::string_view(target, static_cast<std::size_t>(n)));
            if (!inode) continue;
            for (auto& row : rows) {
                if (row.socket_id != *inode) continue;
                auto& holders = row.holders;
                // A process may hold one socket under several descriptors but is listed once.
                // Holders beyond kMaxListenerHolders are left out without an error.
                if (holders.size() < kMaxListenerHolders &&
                    std::find(holders.begin(), holders.end(), *pid) == holders.end()) {
                    holders.push_back(*pid);
                }
            }
        }
    }
    return {};
}

}  // namespace

// ---- held processes ---------------------------------------------------------------------

ProcessHandle::~ProcessHandle() {
    // -1 marks a handle that owns nothing, such as one that was moved from.
    if (pidfd_ >= 0) ::close(pidfd_);
    if (proc_dir_ >= 0) ::close(proc_dir_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)),
      proc_dir_(std::exchange(other.proc_dir_, -1)),
      pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        // Takes over the old descriptors and closes them at the end of this block. Without it they
        // would be overwritten and leak. The self-assignment test above keeps a handle from
        // emptying itself.
        ProcessHandle dropped(std::move(*this));
        pidfd_ = std::exchange(other.pidfd_, -1);
        proc_dir_ = std::exchange(other.proc_dir_, -1);
        pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
}

std::expected<ProcessHandle, SystemError> open_process(ProcessId pid) {
    if (pid == 0) return std::unexpected(system_error(ESRCH));
    // The system call itself: the C library's declaration of it lacks C linkage in C++.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)));
    if (pidfd.get() < 0) return std::unexpected(last_system_error());
    std::string path = "/proc/" + std::to_string(pid);
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(last_system_error());
    // The folder names the held process only if that process still lived after it was
    // opened: then the id could not have been given to another process in between.
    auto exited = poll_exited(pidfd.get());
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return std::unexpected(system_error(ESRCH));
    ProcessHandle handle;
    // Ownership passes only after every check has succeeded; on the earlier returns the two Fd
    // objects close what was opened.
    handle.pidfd_ = pidfd.release();
    handle.proc_dir_ = dir.release();
    handle.pid_ = pid;
    return handle;
}

// Asks the kernel which id the pidfd refers to now, instead of trusting the number stored in the
// handle. An empty optional is a success: the process no longer has an id. An unreadable entry is
// an error.
std::expected<std::optional<ProcessId>, SystemError> process_id_of(const ProcessHandle& process) {
    std::string path = "/proc/self/fdinfo/" + std::to_string(process.pidfd());
    auto text = read_small(AT_FDCWD, path.c_str(), kProcFileLimit);
    if (!text) return std::unexpected(text.error());
    auto value = field(*text, "Pid");
    if (!value) return std::unexpected(own_error(EINVAL, "the process handle names no process"));
    // Parsed as a signed type because -1 is a valid answer here; an unsigned parse would reject
    // the minus sign.
    auto pid = parse_number<long long>(*value);
    if (!pid || *pid < -1 || *pid > 0xFFFFFFFFll) {
        return std::unexpected(own_error(EINVAL, "the process handle names no process"));
    }
    if (*pid == -1) return std::optional<ProcessId>();
    return std::optional<ProcessId>(static_cast<ProcessId>(*pid));
}

std::expected<bool, SystemError> process_exited(const ProcessHandle& process) {
    if (!process.valid()) return std::unexpected(system_error(EBADF));
    return poll_exited(process.pidfd());
}

// Returns the kernel's raw start value, in clock ticks since boot rather than as a calendar time.
// It is good for telling apart two processes that had the same id within one boot.
std::expected<std::uint64_t, SystemError> process_creation_time(const ProcessHandle& process) {
    auto text = read_small(process.proc_dir(), "stat", kProcFileLimit);
    if (!text) return std::unexpected(text.error());
    // "pid (comm) state ppid ...": the command name may hold spaces and brackets, so the
    // fields are counted from the last ")". The start time is field 22; the state is field 3.
    std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::unexpected(own_error(EINVAL, "unreadable process status"));
    std::string_view rest = std::string_view(*text).substr(close + 1);
    // For "42 (a) b) S 1 ..." the text after the last bracket is " S 1 ...", so index 3 is "S" and
    // index 4 is "1". Running out of fields before 22 breaks out to the error below.
    for (int index = 3;; ++index) {
        rest = trim(rest);
        std::size_t end = rest.find(' ');
        std::string_view value = rest.substr(0, end);
        if (value.empty()) break;
        if (index == 22) {
            auto start = parse_number<std::uint64_t>(value);
            if (!start) break;
            return *start;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::unexpected(own_error(EINVAL, "unreadable process status"));
}

std::expected<std::filesystem::path, SystemError> process_image_path(const ProcessHandle& process) {
    std::string buffer(4096, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(process.proc_dir(), "exe", buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(last_system_error());
        // readlinkat neither terminates the text nor reports truncation, so only a result shorter
        // than the buffer is known to be complete. A full buffer is doubled from 4096 up to 32768,
        // after which the call fails with ENAMETOOLONG.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::unexpected(system_error(ENAMETOOLONG));
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<TokenFacts, SystemError> process_token(const ProcessHandle& process) {
    auto text = read_small(process.proc_dir(), "status", kProcFileLimit);
    if (!text) return std::unexpected(text.error());
    auto uid = field(*text, "Uid");
    auto gid = field(*text, "Gid");
    auto caps = field(*text, "CapEff");
    std::optional<std::array<std::uint32_t, 3>> uids = uid ? three_ids(*uid) : std::nullopt;
    std::optional<std::array<std::uint32_t, 3>> gids = gid ? three_ids(*gid) : std::nullopt;
    // The mask is written in hexadecimal without a prefix: "0000000000000400" is 0x400, which is
    // capability 10.
    std::optional<std::uint64_t> effective = caps ? parse_number<std::uint64_t>(*caps, 16) : std::nullopt;
    // All three must be readable. A missing line must not pass for an id of 0 or an empty
    // capability set.
    if (!uids || !gids || !effective) {
        return std::unexpected(own_error(EINVAL, "unreadable process credentials"));
    }
    return TokenFacts{.uids = *uids, .gids = *gids, .effective_capabilities = *effective};
}

// Gathers the same facts as process_token, in the same order of real, effective and saved ids, but
// through system calls on the caller itself, so no /proc folder is needed.
std::expected<TokenFacts, SystemError> current_token() {
    TokenFacts token;
    uid_t r, e, s;
    if (::getresuid(&r, &e, &s) != 0) return std::unexpected(last_system_error());
    token.uids = {r, e, s};
    gid_t gr, ge, gs;
    if (::getresgid(&gr, &ge, &gs) != 0) return std::unexpected(last_system_error());
    token.gids = {gr, ge, gs};
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return std::unexpected(last_system_error());
    // This capability version splits the 64-bit set into two 32-bit words, low word first.
    // Capability 40 is bit 8 of data[1] and returns to bit 40 by the shift, matching the layout of
    // CapEff.
    token.effective_capabilities =
        static_cast<std::uint64_t>(data[0].effective) | (static_cast<std::uint64_t>(data[1].effective) << 32);
    return token;
}

std::expected<std::uint32_t, SystemError> process_session(const ProcessHandle& process) {
    return read_session(process.proc_dir(), "sessionid");
}

std::expected<std::uint32_t, SystemError> current_session() {
    return read_session(AT_FDCWD, "/proc/self/sessionid");
}

// The real user id, the same one that read_process_identity writes as text into `user`.
std::uint32_t current_user() { return ::getuid(); }

bool is_elevated(const TokenFacts& token) {
    // Index 1 is the effective user id. A single effective capability is enough, so a process of
    // an ordinary user can count as elevated.
    return token.uids[1] == 0 || token.effective_capabilities != 0;
}

// All or nothing: one unreadable fact, an empty path or a start time of 0 gives nullopt, and the
// reason is not passed on.
std::optional<ProcessIdentity> read_process_identity(const ProcessHandle& process) {
    auto exited = process_exited(process);
    if (!exited || *exited) return std::nullopt;
    auto image = process_image_path(process);
    auto created = process_creation_time(process);
    auto token = process_token(process);
    auto session = process_session(process);
    if (!image || image->empty() || !created || *created == 0 || !token || !session) return std::nullopt;
    // The facts are the held process's only if it still ran after they were read.
    exited = process_exited(process);
    if (!exited || *exited) return std::nullopt;
    return ProcessIdentity{
        .image_path = std::move(*image),
        .user = std::to_string(token->uids[0]),
        .creation_time = *created,
        .logon_session = *session,
        .process_id = process.id(),
        .session_id = *session,
        .elevated = is_elevated(*token),
    };
}

// ---- listeners and snapshot -------------------------------------------------------------

std::expected<std::vector<ListenerRow>, SystemError> tcp_listeners(std::uint16_t port) {
    auto rows = listening_sockets(port);
    if (!rows) return std::unexpected(rows.error());
    if (auto found = find_holders(*rows); !found) return std::unexpected(found.error());
    return rows;
}

// Lists the processes whose name and session can be read. One that vanishes during the walk is
// skipped, while passing kMaxSnapshotEntries fails the whole call.
std::expected<std::vector<SnapshotEntry>, SystemError> process_snapshot() {
    Dir proc(::opendir("/proc"));
    if (!proc) return std::unexpected(last_system_error());
    std::vector<SnapshotEntry> entries;
    while (dirent* entry = ::readdir(proc.get())) {
        auto pid = parse_number<ProcessId>(entry->d_name);
        if (!pid) continue;
        int dir = ::openat(::dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;  // exited meanwhile
        // Closes the folder on each path out of this round, including the `continue` lines below.
        Fd held(dir);
        auto comm = read_small(dir, "comm", kProcFileLimit);
        auto session = read_session(dir, "sessionid");
        if (!comm || !session) continue;  // exited meanwhile
        std::string name = *comm;
        // The kernel ends comm with a newline; just that one character is removed, as others may
        // belong to the name.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.empty()) continue;
        if (entries.size() >= kMaxSnapshotEntries) {
            return std::unexpected(own_error(E2BIG, "the process table exceeded its bound"));
        }
        entries.push_back(SnapshotEntry{.name = std::move(name), .process_id = *pid, .session_id = *session});
    }
    return entries;
}

}  // namespace tarvo::os
