#pragma once
// One user's home with the daemon installed for real from the release server: the home's
// folders and daemon port, the installation run as the home's ordinary user in a child
// process, and small probes of what then serves the port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "install_tree.hpp"
#include "localdaemon/install.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/uninstall.hpp"
#include "loopback_port.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "tools/fake_image.hpp"

namespace tarvo::conn::testing {

namespace installed_home_detail {
namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using nlohmann::json;
// A listener held on 127.0.0.1:port while it lives.
struct Listener {
    int fd = -1;
    explicit Listener(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd, 4);
    }
    ~Listener() { ::close(fd); }
};

// GET path on 127.0.0.1:port; the whole answer, or what came within 2 seconds.
inline std::string http_get_local(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A daemon that takes connections and never answers must not hold the test.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// The user's home for one installation: data, config and the daemon port, owned by the user
// the installation runs as.
struct Home {
    TempDir root;
    std::string data_name = "data";
    std::uint16_t port = free_port();
    std::optional<uid_t> user =
        running_as_root() ? std::optional<uid_t>(kInspectingUser) : std::nullopt;

    fs::path data() const { return root.path() / data_name; }
    fs::path daemon_dir() const { return data() / "tarvo" / "bin"; }
    fs::path launcher() const {
        return root.path() / "config" / "autostart" / std::string(kLauncherName);
    }
    fs::path marker() const { return daemon_dir() / ".tarvo-start.pending"; }
    void own() const {
        if (!user) return;
        ::chown(root.path().c_str(), *user, *user);
        for (const auto& entry : fs::recursive_directory_iterator(root.path()))
            ::lchown(entry.path().c_str(), *user, *user);
    }
    void enter() const {
        ::setenv("HOME", root.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        ::setenv("TARVO_DAEMON_PORT", std::to_string(port).c_str(), 1);
    }
    // Ends whatever daemon runs from the installed image.
    ~Home() { (void)stop_installed_daemon(daemon_dir() / "tarvod"); }
};

struct Installed {
    bool ok = false;
    std::string text;  // the version, or the failure
    std::vector<json> events;
};

// Short waits for the starts that must fail; the answer wait stays as it is.
inline StartTimings test_timings(std::uint16_t port) {
    StartTimings timings = standard_start_timings("127.0.0.1:" + std::to_string(port));
    timings.readiness_wait = std::chrono::milliseconds(2500);
    timings.exit_wait = std::chrono::milliseconds(500);
    timings.settle_delay = std::chrono::milliseconds(300);
    return timings;
}

inline InstallRequest request_for(const ReleasePeer& peer, const Home& home, const std::string& target) {
    InstallRequest request;
    request.context = InstallerContext{home.root.path(), "0.805.1", peer.source()};
    request.target_id = target;
    request.timings = test_timings(home.port);
    return request;
}

inline Installed install_as_user(const Home& home, InstallRequest request) {
    home.own();
    const std::string answer = in_child(home.user, [&] {
        home.enter();
        auto events = std::make_shared<std::vector<json>>();
        request.emit = [events](const nlohmann::ordered_json& payload) {
            events->push_back(json::parse(payload.dump()));
        };
        auto result = run(run_daemon_install(std::move(request)));
        return json{{"ok", result.has_value()},
                    {"text", result ? *result : result.error()},
                    {"events", *events}}
            .dump();
    });
    const auto parsed = json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return Installed{false, "the child answered " + answer, {}};
    return Installed{parsed["ok"], parsed["text"], parsed["events"].get<std::vector<json>>()};
}

inline std::vector<std::string> phases(const Installed& installed) {
    std::vector<std::string> out;
    for (const auto& event : installed.events) out.push_back(event["phase"]);
    return out;
}

inline std::string image_mode(const fs::path& image) {
    auto config = tarvo::fake_image::read_trailer(read_text(image));
    return config ? config->mode : "none";
}


// The installed image's start behaviour from now on (see fake_image.hpp).
inline void set_behaviour(const Home& home, const json& knobs) {
    write_text(home.data() / "tarvo" / "fake-behaviour.json", knobs.dump());
}


}  // namespace installed_home_detail

using installed_home_detail::Home;
using installed_home_detail::http_get_local;
using installed_home_detail::image_mode;
using installed_home_detail::install_as_user;
using installed_home_detail::Installed;
using installed_home_detail::Listener;
using installed_home_detail::phases;
using installed_home_detail::request_for;
using installed_home_detail::set_behaviour;
using installed_home_detail::test_timings;

}  // namespace tarvo::conn::testing
