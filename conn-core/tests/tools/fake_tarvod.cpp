// A stand-in for the daemon in the execution status tests: it listens on a loopback port and
// answers each request with a chosen reply. Copied as "tarvod" into a test's daemon folder so
// that the identity checks see a real executable there.
//
//   --port=N            listen on N (default 0: any free port)
//   --bind=ADDRESS      listen on ADDRESS (default 127.0.0.1)
//   --twice             listen twice on the same port (SO_REUSEPORT)
//   --answer=KIND       400, 426, http2 (an HTTP/2 status line), short (fewer than 12 bytes),
//                       silent (read the request, answer nothing, wait for the peer to close)
//   --exit-after-answer close the listeners as soon as a connection is taken, answer, exit
//   --undumpable        keep this process's descriptors from its own user (raised privileges)
//
// Prints the port and a line feed once it listens.
//
// Started with "-addr HOST:PORT -state FILE -pki FOLDER", as the installer starts the daemon, it
// is the installable daemon image instead: its behaviour comes from the JSON trailer that the
// release server appended to this executable (see fake_image.hpp), read from /proc/self/exe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fake_image.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fake_tarvod: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int listen_on(const std::string& address, unsigned short port, bool share) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    int one = 1;
    if (share && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) fail("SO_REUSEPORT");
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) fail("address");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) fail("bind");
    if (::listen(fd, 16) != 0) fail("listen");
    return fd;
}

unsigned short port_of(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) fail("getsockname");
    return ntohs(at.sin_port);
}

// Reads the request head (or whatever comes before the peer stops sending).
void read_request(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void wait_for_close(int fd) {
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "-addr") return tarvo::fake_image::run_image(argc, argv);
    unsigned short port = 0;
    std::string address = "127.0.0.1";
    std::string answer = "400";
    bool twice = false;
    bool exit_after_answer = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--port=")) port = static_cast<unsigned short>(std::atoi(argv[i] + 7));
        else if (arg.starts_with("--bind=")) address = std::string(arg.substr(7));
        else if (arg.starts_with("--answer=")) answer = std::string(arg.substr(9));
        else if (arg == "--twice") twice = true;
        else if (arg == "--exit-after-answer") exit_after_answer = true;
        else if (arg == "--undumpable") {
            if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) fail("PR_SET_DUMPABLE");
        } else {
            std::fprintf(stderr, "fake_tarvod: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    std::vector<int> listeners{listen_on(address, port, twice)};
    port = port_of(listeners.front());
    if (twice) listeners.push_back(listen_on(address, port, true));
    std::printf("%u\n", port);
    std::fflush(stdout);

    std::string reply;
    if (answer == "400") reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else if (answer == "426") reply = "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else if (answer == "http2") reply = "HTTP/2 400 \r\ncontent-length: 0\r\n\r\n";
    else if (answer == "short") reply = "HTTP/1.1 4";

    for (;;) {
        int connection = ::accept4(listeners.front(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            fail("accept");
        }
        // The listeners go first, so that whoever has the answer sees the port without them.
        if (exit_after_answer) {
            for (int fd : listeners) ::close(fd);
        }
        read_request(connection);
        if (answer == "silent") {
            wait_for_close(connection);
        } else {
            write_all(connection, reply);
        }
        ::close(connection);
        if (exit_after_answer) return 0;
    }
}
