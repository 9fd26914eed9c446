#pragma once
// A loopback port for a test's own listener or daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tarvo::conn::testing {

// Binds `fd` to a port of the kernel's choosing on loopback and answers the port.
inline std::uint16_t bind_loopback(int fd) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

// A loopback port nothing listens on at the moment.
inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = bind_loopback(fd);
    ::close(fd);
    return port;
}

// A loopback port that refuses connections for as long as this lives: it is bound and never
// listens, so no other test can take the port meanwhile and answer on it.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bind_loopback(fd_)) {}
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

}  // namespace tarvo::conn::testing
