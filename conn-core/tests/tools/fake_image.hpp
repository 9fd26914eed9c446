#pragma once
// The installable stand-in daemon: the fake_tarvod executable with a JSON trailer that says how
// it behaves. The release server appends the trailer when it builds its daemon assets; the
// image reads it back from /proc/self/exe when the installer starts it with
// "-addr HOST:PORT -state FILE -pki FOLDER".
//
// Trailer: the JSON text, then "\ntarvo-fake-trailer " and its length as ten digits and "\n".
// Keys: "version" (text), "mode" ("serve", "exit" at once, "no-listen": runs without listening,
// "no-answer": takes connections and never answers), "relay" ("HOST:PORT", optional: every
// request that no route of the image takes is spliced to it, so the installed daemon shows a
// real tree, its hello stating this image's version as the daemon build), "coordinator"
// (optional: the update coordinator on /local/daemon-update, see route_coordinator).
//
// A file "fake-behaviour.json" beside the state file, when present, changes how the installed
// image starts without changing its bytes: "mode" replaces the trailer's, "listen_after_ms"
// waits before listening, "listen_for_ms" stops listening after that long (the process stays),
// "forked_listener" (true) has a forked copy of the process listen while this one waits,
// "coordinator" (an object) replaces the trailer's coordinator script.
//
// Requests are read head first and handed to the first route whose path matches (one function
// per route, see kRoutes); without a match they go to the relay, else get 404.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarvo::fake_image {

inline constexpr std::string_view kTrailerMark = "\ntarvo-fake-trailer ";
inline constexpr std::size_t kTrailerTail = kTrailerMark.size() + 10 + 1;

struct ImageConfig {
    std::string version = "0.0.0";
    std::string mode = "serve";
    std::optional<std::string> relay;
    std::optional<nlohmann::json> coordinator;
};

inline std::string with_trailer(std::string image, const nlohmann::json& config) {
    const std::string text = config.dump();
    char length[16];
    std::snprintf(length, sizeof length, "%010zu", text.size());
    return image + text + std::string(kTrailerMark) + length + "\n";
}

inline std::optional<ImageConfig> read_trailer(const std::string& bytes) {
    if (bytes.size() < kTrailerTail) return std::nullopt;
    const std::string_view tail = std::string_view(bytes).substr(bytes.size() - kTrailerTail);
    if (!tail.starts_with(kTrailerMark)) return std::nullopt;
    const std::size_t length = std::stoul(std::string(tail.substr(kTrailerMark.size(), 10)));
    if (length > bytes.size() - kTrailerTail) return std::nullopt;
    const auto json = nlohmann::json::parse(
        bytes.substr(bytes.size() - kTrailerTail - length, length), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ImageConfig config;
    if (json.contains("version") && json["version"].is_string()) config.version = json["version"];
    if (json.contains("mode") && json["mode"].is_string()) config.mode = json["mode"];
    if (json.contains("relay") && json["relay"].is_string())
        config.relay = json["relay"].get<std::string>();
    if (json.contains("coordinator") && json["coordinator"].is_object())
        config.coordinator = json["coordinator"];
    return config;
}

struct HostPort {
    std::string host;
    unsigned short port = 0;
};

inline std::optional<HostPort> host_port(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const int port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    if (port <= 0 || port > 65535) return std::nullopt;
    return HostPort{std::string(text.substr(0, colon)), static_cast<unsigned short>(port)};
}

inline sockaddr_in socket_address(const HostPort& at) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(at.port);
    ::inet_pton(AF_INET, at.host.c_str(), &address.sin_addr);
    return address;
}

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One request as read so far: its head (and whatever body bytes came with it).
struct Request {
    std::string method, path;
    std::string bytes;
};

inline std::optional<Request> read_head(int fd) {
    Request request;
    char buffer[4096];
    while (request.bytes.find("\r\n\r\n") == std::string::npos) {
        if (request.bytes.size() > 65536) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        request.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const auto line_end = request.bytes.find("\r\n");
    const std::string line = request.bytes.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = line.substr(0, first);
    request.path = line.substr(first + 1, second - first - 1);
    if (const auto query = request.path.find('?'); query != std::string::npos)
        request.path.resize(query);
    return request;
}

inline std::string reply(int status, std::string_view reason, std::string_view type,
                         std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
}

struct Context {
    ImageConfig config;
    std::string addr;
};

// ---- routes: each answers one path itself ---------------------------------------------------

// The control endpoint without an upgrade, as the installer's probe asks it (only without a
// relay: with one, the relayed daemon answers it).
inline bool route_control(const Context& context, int fd, const Request& request) {
    if (context.config.relay || request.path != "/ws/control") return false;
    send_all(fd, reply(426, "Upgrade Required", "text/plain", "upgrade required"));
    return true;
}

// Which image this is: {"version", "mode"}.
inline bool route_image(const Context& context, int fd, const Request& request) {
    if (request.path != "/__fake/image") return false;
    const nlohmann::json body{{"version", context.config.version}, {"mode", context.config.mode}};
    send_all(fd, reply(200, "OK", "application/json", body.dump()));
    return true;
}

inline void hold_connection(int fd) {
    char buffer[1024];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// The request's body, by its Content-Length, within 4 KiB; none when it does not arrive.
inline std::optional<std::string> read_body(int fd, const Request& request) {
    const auto end = request.bytes.find("\r\n\r\n") + 4;
    std::string head = request.bytes.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    if (length > 4096) return std::nullopt;
    std::string body = request.bytes.substr(end);
    char buffer[4096];
    while (body.size() < length) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    return body.substr(0, length);
}

// The update coordinator, scripted by the trailer's "coordinator" object:
//   "get": "capability" (the default: {"coordinator":1,"pid":<this process>,"version":<the
//     trailer's>}), "404", "500", "wrong-pid", "coordinator-2", "extra-key", "two-part",
//     "oversized-declared", "oversized-chunked" (4,097 bytes) or "silence";
//   "shutdown": "accept" (the default: {}), "array" ([]), "member" ({"a":1}), "404", "500" or
//     "drop" (the connection closed unanswered), given only to a POST of exactly
//     {"confirm":true,"pid":<this process>} as JSON; anything else is 400;
//   "exit_after_ms": after an accepted shutdown, the process exits after so long (never without).
inline bool route_coordinator(const Context& context, int fd, const Request& request) {
    if (!context.config.coordinator || request.path != "/local/daemon-update") return false;
    const nlohmann::json& script = *context.config.coordinator;
    const auto pick = [&script](const char* key, const char* fallback) {
        return script.contains(key) && script[key].is_string() ? script[key].get<std::string>() : std::string(fallback);
    };
    const auto pid = static_cast<std::uint32_t>(::getpid());
    if (request.method == "GET") {
        const std::string get = pick("get", "capability");
        nlohmann::ordered_json capability{{"coordinator", get == "coordinator-2" ? 2 : 1},
                                          {"pid", get == "wrong-pid" ? pid + 1 : pid},
                                          {"version", get == "two-part" ? "0.805" : context.config.version}};
        if (get == "extra-key") capability["extra"] = true;
        std::string body = capability.dump();
        if (get.starts_with("oversized")) body.resize(4097, ' ');
        if (get == "silence") {
            hold_connection(::dup(fd));
        } else if (get == "404" || get == "500") {
            send_all(fd, reply(std::stoi(get), "Refused", "text/plain", "no coordinator here"));
        } else if (get == "oversized-chunked") {
            std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n";
            for (std::size_t at = 0; at < body.size(); at += 1024) {
                const std::string part = body.substr(at, 1024);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                out += size + part + "\r\n";
            }
            send_all(fd, out + "0\r\n\r\n");
        } else {
            send_all(fd, reply(200, "OK", "application/json", body));
        }
        return true;
    }
    const auto body = request.method == "POST" ? read_body(fd, request) : std::nullopt;
    const auto asked = body ? nlohmann::json::parse(*body, nullptr, false) : nlohmann::json();
    if (!asked.is_object() || asked.size() != 2 || asked.value("confirm", nlohmann::json()) != true ||
        !asked.contains("pid") || !asked["pid"].is_number_unsigned() || asked["pid"].get<std::uint64_t>() != pid) {
        send_all(fd, reply(400, "Bad Request", "application/json", R"({"error":"not a shutdown of this daemon"})"));
        return true;
    }
    const std::string shutdown = pick("shutdown", "accept");
    if (shutdown == "drop") return true;
    if (shutdown == "404" || shutdown == "500") {
        send_all(fd, reply(std::stoi(shutdown), "Refused", "application/json", R"({"error":"refused"})"));
        return true;
    }
    send_all(fd, reply(200, "OK", "application/json",
                       shutdown == "array" ? "[]" : shutdown == "member" ? R"({"a":1})" : "{}"));
    if (shutdown == "accept" && script.contains("exit_after_ms") && script["exit_after_ms"].is_number_unsigned()) {
        const auto delay = std::chrono::milliseconds(script["exit_after_ms"].get<std::uint64_t>());
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            std::_Exit(0);
        }).detach();
    }
    return true;
}

using Route = bool (*)(const Context&, int, const Request&);
inline constexpr Route kRoutes[] = {route_image, route_control, route_coordinator};

// ---- the relay --------------------------------------------------------------------------------

inline void copy_until_closed(int from, int to) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(to, SHUT_WR);
}

// A text frame's payload with the daemon build version it states replaced by `version`.
inline std::string state_version(std::string payload, const std::string& version) {
    static constexpr std::string_view kBuild = "\"build\":{\"version\":\"";
    const auto at = payload.find(kBuild);
    if (at == std::string::npos) return payload;
    const auto start = at + kBuild.size();
    const auto end = payload.find('"', start);
    if (end == std::string::npos) return payload;
    return payload.replace(start, end - start, version);
}

inline std::string frame_head(unsigned char first, std::size_t length) {
    std::string head(1, static_cast<char>(first));
    if (length < 126) {
        head += static_cast<char>(length);
    } else if (length < 65536) {
        head += static_cast<char>(126);
        head += static_cast<char>(length >> 8);
        head += static_cast<char>(length & 255);
    } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 255);
    }
    return head;
}

// The relayed daemon's answers, as copy_until_closed passes them on, except that once it has
// switched to WebSocket its unmasked, whole text frames state this image's version as the
// daemon build (its hello), so that the page sees which generation serves.
inline void copy_stating_version(int from, int to, const std::string& version) {
    std::string pending;
    bool head_done = false, frames = false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        if (!head_done) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            head_done = true;
            frames = pending.starts_with("HTTP/1.1 101");
            if (!send_all(to, pending.substr(0, end + 4))) break;
            pending.erase(0, end + 4);
        }
        if (!frames) {
            if (!send_all(to, pending)) break;
            pending.clear();
            continue;
        }
        bool sent = true;
        while (pending.size() >= 2 && sent) {
            const auto first = static_cast<unsigned char>(pending[0]);
            const auto second = static_cast<unsigned char>(pending[1]);
            std::size_t length = second & 127, at = 2;
            if (length == 126) {
                if (pending.size() < 4) break;
                length = (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
                at = 4;
            } else if (length == 127) {
                if (pending.size() < 10) break;
                length = 0;
                for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(pending[i]);
                at = 10;
            }
            if (second & 128) at += 4;  // masked: passed on as it is
            if (pending.size() < at + length) break;
            if (first == 0x81 && !(second & 128)) {
                const std::string payload = state_version(pending.substr(at, length), version);
                sent = send_all(to, frame_head(first, payload.size()) + payload);
            } else {
                sent = send_all(to, pending.substr(0, at + length));
            }
            pending.erase(0, at + length);
        }
        if (!sent) break;
    }
    ::shutdown(to, SHUT_WR);
}

inline void relay(const HostPort& target, int fd, const Request& request, const std::string& version) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = socket_address(target);
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        send_all(fd, reply(502, "Bad Gateway", "text/plain", "the relayed daemon is not there"));
        if (upstream >= 0) ::close(upstream);
        return;
    }
    if (send_all(upstream, request.bytes)) {
        std::thread back(copy_stating_version, upstream, fd, version);
        copy_until_closed(fd, upstream);
        back.join();
    }
    ::close(upstream);
}

inline void serve_connection(const Context& context, int fd) {
    if (auto request = read_head(fd)) {
        bool taken = false;
        for (Route route : kRoutes)
            if ((taken = route(context, fd, *request))) break;
        if (!taken) {
            if (auto target =
                    context.config.relay ? host_port(*context.config.relay) : std::nullopt)
                relay(*target, fd, *request, context.config.version);
            else
                send_all(fd, reply(404, "Not Found", "text/plain", "not found"));
        }
    }
    ::close(fd);
}

inline int run_image(int argc, char** argv) {
    Context context;
    std::string state, pki;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "-addr")
            context.addr = argv[i + 1];
        else if (flag == "-state")
            state = argv[i + 1];
        else if (flag == "-pki")
            pki = argv[i + 1];
    }
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(self)), {});
    auto config = read_trailer(bytes);
    auto at = host_port(context.addr);
    if (!config || !at || state.empty() || pki.empty()) {
        std::fprintf(stderr, "tarvod (test image): no trailer, or -addr, -state or -pki missing\n");
        return 2;
    }
    context.config = *config;
    std::fprintf(stderr, "tarvod (test image) %s: %s on %s\n", context.config.version.c_str(),
                 context.config.mode.c_str(), context.addr.c_str());
    const auto knobs = nlohmann::json::parse(
        std::ifstream(std::filesystem::path(state).parent_path() / "fake-behaviour.json"), nullptr,
        false, true);
    auto knob_ms = [&](const char* key) {
        return knobs.is_object() && knobs.contains(key) && knobs[key].is_number_unsigned()
                   ? knobs[key].get<unsigned>()
                   : 0u;
    };
    if (knobs.is_object() && knobs.contains("mode") && knobs["mode"].is_string())
        context.config.mode = knobs["mode"];
    if (knobs.is_object() && knobs.contains("coordinator") && knobs["coordinator"].is_object())
        context.config.coordinator = knobs["coordinator"];
    if (context.config.mode == "exit") return 3;
    if (knobs.is_object() && knobs.value("forked_listener", false) && ::fork() > 0) {
        for (;;) ::pause();
    }
    if (const unsigned after = knob_ms("listen_after_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
    std::error_code ignored;
    std::filesystem::create_directories(pki, ignored);
    std::ofstream(state, std::ios::trunc)
        << nlohmann::json{{"version", context.config.version}}.dump() << "\n";
    if (context.config.mode == "no-listen") {
        for (;;) ::pause();
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = socket_address(*at);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "tarvod (test image): cannot listen on %s: %s\n", context.addr.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (const unsigned listening = knob_ms("listen_for_ms")) {
        std::thread([listener, listening] {
            std::this_thread::sleep_for(std::chrono::milliseconds(listening));
            ::shutdown(listener, SHUT_RDWR);
            ::close(listener);
            for (;;) ::pause();
        }).detach();
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EBADF || errno == EINVAL)) {
            for (;;) ::pause();  // no longer listening
        }
        if (fd < 0) continue;
        if (context.config.mode == "no-answer")
            std::thread(hold_connection, fd).detach();
        else
            std::thread(serve_connection, std::cref(context), fd).detach();
    }
}

}  // namespace tarvo::fake_image
