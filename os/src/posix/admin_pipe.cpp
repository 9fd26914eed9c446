/*
 * Connects to a Unix stream socket in Linux's abstract namespace and tells which process is at its
 * other end. A caller gets a non-blocking, close-on-exec descriptor from the first function,
 * passes it to the second for the peer's process id, and closes it itself.
 */
#include "os/admin_pipe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tarvo::os {

std::expected<int, SystemError> open_admin_pipe(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a leading NUL, then the name without a terminator.
    if (name.size() + 1 > sizeof address.sun_path)
        return std::unexpected(system_error(ENAMETOOLONG));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length, not a terminator, ends an abstract name: offset 2, the leading NUL and a 5-byte
    // name give 8. Passing the whole struct size would make the zeros behind it part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_system_error());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const SystemError error = last_system_error();
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

std::expected<ProcessId, SystemError> admin_pipe_server_process_id(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(last_system_error());
    return static_cast<ProcessId>(credentials.pid);
}

}  // namespace tarvo::os
