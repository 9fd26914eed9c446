// The elevated daemon's administrator channel for the relay tests, in a process of its own:
//   fake_admin_daemon [--index N]... [--uid U [--keep-cap]] [--head TEXT] [--record FILE] STEP...
// It listens on the channel names of its own process at each index, drops to uid U if asked
// (keeping CAP_NET_BIND_SERVICE effective with --keep-cap), prints "ready" on a line, then
// serves one connection after another: it answers the upgrade with TEXT ("\r\n" written as the
// four characters \r\n; the proper 101 answer without it) and plays the steps:
//   reply          read a request and answer {"id":<its id>,"type":"result","of":<its type>}
//   read           read one frame
//   fragment:TEXT  send TEXT as a text frame and two continuations
//   ping:TEXT      send a ping
//   close          send a close
//   bad            send a binary frame
//   delay:MS       wait
//   stop           stop reading and hold the channel
// then reads until the client ends. Each frame read is a line of FILE: the first byte and the
// mask in hex, then the unmasked payload; each accepted connection is a line "connected".
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "localdaemon/admin/transport.hpp"
#include "localdaemon/native_windows.hpp"

using namespace tarvo::conn::localdaemon::admin;

namespace {

std::ofstream record;

int listen_on(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0)
        return -1;
    return fd;
}

bool read_exact(int fd, void* into, std::size_t n) {
    auto* at = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t got = ::read(fd, at, n);
        if (got <= 0) return false;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0) return;
        at += static_cast<std::size_t>(put);
    }
}

std::string frame(unsigned char first, const std::string& payload) {
    std::string out(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    return out + payload;
}

// Reads and records one client frame; none at the end of the channel.
std::optional<std::string> read_frame(int fd) {
    unsigned char head[2];
    if (!read_exact(fd, head, 2)) return std::nullopt;
    std::uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        unsigned char ext[8];
        const std::size_t size = length == 126 ? 2 : 8;
        if (!read_exact(fd, ext, size)) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | ext[i];
    }
    unsigned char mask[4] = {};
    if ((head[1] & 0x80) != 0 && !read_exact(fd, mask, 4)) return std::nullopt;
    std::string payload(length, '\0');
    if (!read_exact(fd, payload.data(), length)) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x %02x%02x%02x%02x", head[0], mask[0], mask[1], mask[2],
                  mask[3]);
    record << hex << ' ' << payload << std::endl;
    return payload;
}

void serve(int fd, const std::string& head, const std::vector<std::string>& steps) {
    std::string request;
    char byte = 0;
    while (request.size() < kMaxUpgradeHead && request.find("\r\n\r\n") == std::string::npos) {
        if (::read(fd, &byte, 1) != 1) return;
        request += byte;
    }
    write_all(fd, head);
    for (const auto& step : steps) {
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "reply") {
            auto got = read_frame(fd);
            if (!got) return;
            const auto asked = nlohmann::json::parse(*got, nullptr, false);
            nlohmann::json answer = {{"id", asked.is_object() ? asked.value("id", nlohmann::json())
                                                              : nlohmann::json()},
                                     {"type", "result"},
                                     {"of", asked.is_object() ? asked.value("type", "") : ""}};
            write_all(fd, frame(0x81, answer.dump()));
        } else if (verb == "read") {
            if (!read_frame(fd)) return;
        } else if (verb == "fragment") {
            const std::size_t third = arg.size() / 3;
            write_all(fd, frame(0x01, arg.substr(0, third)) +
                              frame(0x00, arg.substr(third, third)) +
                              frame(0x80, arg.substr(2 * third)));
        } else if (verb == "ping") {
            write_all(fd, frame(0x89, arg));
        } else if (verb == "close") {
            write_all(fd, frame(0x88, ""));
        } else if (verb == "bad") {
            write_all(fd, frame(0x82, "x"));
        } else if (verb == "delay") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
        } else if (verb == "stop") {
            for (;;) ::pause();
        }
    }
    while (read_frame(fd)) {
    }
}

bool drop_to(uid_t uid, bool keep_capability) {
    if (keep_capability && ::prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
    if (::setresuid(uid, uid, uid) != 0) return false;
    if (!keep_capability) return true;
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[2] = {};
    const unsigned bit = 1U << CAP_NET_BIND_SERVICE;
    data[0].effective = data[0].permitted = bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "\\r\\n") == 0) {
            out += "\r\n";
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    auto own = tarvo::conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
    if (!own) return 2;
    std::vector<int> listeners;
    std::optional<uid_t> uid;
    bool keep_capability = false;
    std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                       "Upgrade\r\nSec-WebSocket-Accept: " +
                       websocket_accept(kAdminUpgradeKey) + "\r\n\r\n";
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--index" && has_value) {
            const int fd = listen_on(admin_pipe_name(own->second.process_id,
                                                     own->second.creation_time,
                                                     std::stoul(argv[++i])));
            if (fd < 0) return 2;
            listeners.push_back(fd);
        } else if (arg == "--uid" && has_value) {
            uid = static_cast<uid_t>(std::stoul(argv[++i]));
        } else if (arg == "--keep-cap") {
            keep_capability = true;
        } else if (arg == "--head" && has_value) {
            head = unescape(argv[++i]);
        } else if (arg == "--record" && has_value) {
            record.open(argv[++i], std::ios::app);
        } else {
            steps.push_back(arg);
        }
    }
    if (uid && !drop_to(*uid, keep_capability)) return 2;
    std::cout << "ready" << std::endl;
    std::vector<pollfd> waiting;
    for (int fd : listeners) waiting.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) return 2;
        for (const auto& w : waiting) {
            if ((w.revents & POLLIN) == 0) continue;
            const int peer = ::accept(w.fd, nullptr, nullptr);
            if (peer < 0) continue;
            record << "connected" << std::endl;
            serve(peer, head, steps);
            ::close(peer);
        }
    }
}
