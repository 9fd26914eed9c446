// Installing the daemon on this computer for real: the release server serves the stand-in
// daemon image, the installation runs as an ordinary user in a temporary home of its own, and
// the installed daemon serves on a port of the test's choosing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "install_tree.hpp"
#include "localdaemon/install.hpp"
#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/uninstall.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "tools/fake_image.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;
using nlohmann::json;

// A loopback port nothing listens on at the moment.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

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

// GET path on 127.0.0.1:port; the whole answer, or empty.
std::string http_get_local(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
StartTimings test_timings(std::uint16_t port) {
    StartTimings timings = standard_start_timings("127.0.0.1:" + std::to_string(port));
    timings.readiness_wait = std::chrono::milliseconds(2500);
    timings.exit_wait = std::chrono::milliseconds(500);
    timings.settle_delay = std::chrono::milliseconds(300);
    return timings;
}

InstallRequest request_for(const ReleasePeer& peer, const Home& home, const std::string& target) {
    InstallRequest request;
    request.context = InstallerContext{home.root.path(), "0.805.1", peer.source()};
    request.target_id = target;
    request.timings = test_timings(home.port);
    return request;
}

Installed install_as_user(const Home& home, InstallRequest request) {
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

std::vector<std::string> phases(const Installed& installed) {
    std::vector<std::string> out;
    for (const auto& event : installed.events) out.push_back(event["phase"]);
    return out;
}

std::string image_mode(const fs::path& image) {
    auto config = tarvo::fake_image::read_trailer(read_text(image));
    return config ? config->mode : "none";
}

class DaemonInstall : public ::testing::Test {
protected:
    ReleasePeer peer;
};

TEST_F(DaemonInstall, InstallsStartsAndRegistersTheDaemon) {
    Home home;
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    ASSERT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(installed.text, "0.900.0");
    const auto got = phases(installed);
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got.front(), "downloading");
    EXPECT_EQ(std::vector<std::string>(got.end() - 6, got.end()),
              (std::vector<std::string>{"downloading", "verifying", "placing", "registering",
                                        "starting", "done"}));
    EXPECT_EQ(installed.events.front()["downloaded"], 0);
    EXPECT_TRUE(installed.events.front().contains("total"));
    EXPECT_EQ(image_mode(home.daemon_dir() / "tarvod"), "serve");
    EXPECT_TRUE(fs::exists(home.launcher()));
    EXPECT_FALSE(fs::exists(home.marker()));
    EXPECT_NE(http_get_local(home.port, "/__fake/image").find("\"version\":\"0.900.0\""),
              std::string::npos);
}

TEST_F(DaemonInstall, RefusesWhileSomethingListensOnThePortBeforeAskingTheFeed) {
    Home home;
    Listener held(home.port);
    // Were the feed asked first, its failure would be the answer.
    peer.set_mode("feed-500");
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(
        installed.text,
        "the daemon installer failed at the running-daemon step: something is already listening on "
        "127.0.0.1:" +
            std::to_string(home.port) +
            ", where the daemon runs; uninstall the daemon that is there, or close the program "
            "using that port, and try again");
    EXPECT_EQ(phases(installed), (std::vector<std::string>{"failed"}));
    EXPECT_FALSE(fs::exists(home.daemon_dir()));
}

TEST_F(DaemonInstall, AFailedStartPutsThePreviousGenerationBack) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    ASSERT_TRUE(stop_installed_daemon(home.daemon_dir() / "tarvod"));

    struct Case {
        std::string mode, sentence;
    };
    for (const Case& c :
         std::vector<Case>{{"daemon-exit", "the exact started daemon exited before readiness"},
                           {"daemon-no-answer", "exact daemon readiness is uncertain"}}) {
        SCOPED_TRACE(c.mode);
        peer.set_mode(c.mode);
        const Installed installed = install_as_user(home, request_for(peer, home, "native"));
        EXPECT_FALSE(installed.ok);
        EXPECT_TRUE(installed.text.starts_with("the daemon installer failed at the start step"))
            << installed.text;
        EXPECT_NE(installed.text.find(c.sentence), std::string::npos) << installed.text;
        EXPECT_EQ(phases(installed).back(), "failed");
        EXPECT_EQ(installed.events.back()["message"], installed.text);
        EXPECT_EQ(image_mode(home.daemon_dir() / "tarvod"), "serve");
        EXPECT_TRUE(fs::exists(home.launcher()));
        EXPECT_FALSE(fs::exists(home.marker()));
        EXPECT_EQ(http_get_local(home.port, "/__fake/image"), "");
    }
}

TEST_F(DaemonInstall, AChildThatIgnoresTerminationKeepsTheMarker) {
    Home home;
    peer.set_mode("daemon-no-answer");
    InstallRequest request = request_for(peer, home, "native");
    request.terminate = [](const tarvo::os::ProcessHandle&) {
        return std::expected<void, tarvo::os::SystemError>{};
    };
    const Installed installed = install_as_user(home, std::move(request));
    EXPECT_FALSE(installed.ok);
    EXPECT_TRUE(
        installed.text.ends_with("the exact started daemon could not be confirmed stopped (the "
                                 "exact child did not exit within the bounded "
                                 "wait); generation, launcher backup and start marker retained; no "
                                 "second start is permitted"))
        << installed.text;
    EXPECT_TRUE(fs::exists(home.marker()));
}

TEST_F(DaemonInstall, RefusesAPercentSignInTheProfilePath) {
    Home home;
    home.data_name = "da%ta";
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    EXPECT_FALSE(installed.ok);
    EXPECT_TRUE(installed.text.starts_with(
        "the daemon installer failed at the startup step: the profile path contains a % sign"))
        << installed.text;
    EXPECT_FALSE(fs::exists(home.data()));
}

TEST_F(DaemonInstall, RefusesToRunAsTheSuperuser) {
    if (!running_as_root()) GTEST_SKIP() << "needs the superuser";
    Home home;
    home.user = std::nullopt;
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    EXPECT_EQ(installed.text,
              "the daemon installer failed at the start step: ordinary startup requires a known "
              "medium-integrity, "
              "non-elevated process token");
}

TEST_F(DaemonInstall, ReportsItsProgressAsTheDownloadArrives) {
    using Events = std::vector<json>;
    auto downloading = [](std::uint64_t got, std::optional<std::uint64_t> total) {
        json event{{"phase", "downloading"}, {"downloaded", got}};
        if (total) event["total"] = *total;
        return event;
    };
    const json verifying{{"phase", "verifying"}};
    struct Case {
        std::string name, mode, target;
        Events events;  // before "failed"
    };
    const std::vector<Case> cases = {
        {"undeclared length",
         "daemon-chunked-1000",
         "native",
         {downloading(0, std::nullopt), downloading(1000, std::nullopt), verifying}},
        {"exactly one step",
         "daemon-blob-262144",
         "native",
         {downloading(0, 262144), downloading(262144, 262144), verifying}},
        {"1,000 bytes",
         "daemon-blob-1000",
         "native",
         {downloading(0, 1000), downloading(1000, 1000), verifying}},
        {"declared oversize", "daemon-oversize-declared", "native", {}},
        {"unknown target", "ok", "nowhere", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.set_mode(c.mode);
        Home home;
        const Installed installed = install_as_user(home, request_for(peer, home, c.target));
        EXPECT_FALSE(installed.ok);
        if (c.target == "nowhere") {
            EXPECT_EQ(installed.text, "no such install target: nowhere");
            EXPECT_TRUE(installed.events.empty());
            continue;
        }
        ASSERT_FALSE(installed.events.empty());
        EXPECT_EQ(Events(installed.events.begin(), installed.events.end() - 1), c.events);
        EXPECT_EQ(installed.events.back(),
                  (json{{"phase", "failed"}, {"message", installed.text}}));
    }
    peer.set_mode("daemon-oversize-declared");
    Home home;
    EXPECT_EQ(
        install_as_user(home, request_for(peer, home, "native")).text,
        "downloading the daemon failed (the daemon download is larger than the 256 MB limit)");
}

// The uninstall of `target` run as the home's user: empty on success, else the rejection.
std::string uninstall_as_user(const ReleasePeer& peer, const Home& home,
                              const std::string& target) {
    home.own();
    return in_child(home.user, [&] {
        home.enter();
        auto removed = run(uninstall_local_daemon(
            InstallerContext{home.root.path(), "0.805.1", peer.source()}, target));
        return removed ? std::string() : removed.error();
    });
}

TEST_F(DaemonInstall, UninstallWithNothingInstalledAnswersNothing) {
    Home home;
    EXPECT_EQ(uninstall_as_user(peer, home, "native"), "");
    EXPECT_FALSE(fs::exists(home.data() / "tarvo"));
    EXPECT_EQ(uninstall_as_user(peer, home, "nowhere"), "no such install target: nowhere");
}

TEST_F(DaemonInstall, UninstallStopsTheDaemonAndRemovesItsAutostartEntry) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    EXPECT_EQ(uninstall_as_user(peer, home, "native"), "");
    EXPECT_EQ(http_get_local(home.port, "/__fake/image"), "");
    EXPECT_FALSE(fs::exists(home.launcher()));
    // The daemon's own files stay.
    EXPECT_EQ(image_mode(home.daemon_dir() / "tarvod"), "serve");
}

TEST_F(DaemonInstall, UninstallRefusesWhileAnotherHolderHasTheInstallLock) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    auto held = acquire_install_lock(home.daemon_dir());
    ASSERT_TRUE(held && *held);
    const std::string text = uninstall_as_user(peer, home, "native");
    EXPECT_TRUE(
        text.starts_with("the daemon installer failed at the startup step: could not lock " +
                         home.daemon_dir().string() + " ("))
        << text;
    EXPECT_TRUE(text.ends_with(
        "); an install, update or start of the daemon is running, wait for it to finish and "
        "try again"))
        << text;
    EXPECT_NE(http_get_local(home.port, "/__fake/image").find("0.900.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.launcher()));
}

TEST_F(DaemonInstall, UninstallNamesTheLauncherItCouldNotRemove) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    const fs::path autostart = home.launcher().parent_path();
    fs::permissions(autostart, fs::perms(0500));
    const std::string text = uninstall_as_user(peer, home, "native");
    fs::permissions(autostart, fs::perms(0700));
    EXPECT_TRUE(text.starts_with(
        "the daemon installer failed at the startup step: could not remove the launcher " +
        home.launcher().string() + " ("))
        << text;
    // The stop ran all the same.
    EXPECT_EQ(http_get_local(home.port, "/__fake/image"), "");
}

}  // namespace
