// Installing the daemon on this computer for real: the release server serves the stand-in
// daemon image, the installation runs as an ordinary user in a temporary home of its own, and
// the installed daemon serves on a port of the test's choosing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installed_home.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;
using nlohmann::json;

// Drives real installs, uninstalls and ordinary starts against a release server and judges them by
// the text returned, the progress events, the files in a temporary home and what answers on that
// home's port. A test first sets the peer's mode, which decides the download the server hands out,
// then builds a request from peer and home and runs it as the home's user. The mode lasts until it
// is set again, so the order of set_mode and install matters within a test, while gtest gives each
// test a fresh fixture. The ordinary start tests first install a daemon, usually stop it, and then
// call run_ordinary_start in a child process that reports back as JSON. Across both groups the
// start marker tells whether a start is still unproven: it is gone after success or a completed
// rollback and stays when the outcome is uncertain.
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
    // The tail comparison below steps six back from the end, so a shorter list would put the
    // iterator before the beginning. With seven, the front event also lies outside that tail,
    // which proves at least two "downloading" reports.
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got.front(), "downloading");
    EXPECT_EQ(std::vector<std::string>(got.end() - 6, got.end()),
              (std::vector<std::string>{"downloading", "verifying", "placing", "registering",
                                        "starting", "done"}));
    // The first report comes before a byte has arrived, and it already carries the total because
    // this download declares its length.
    EXPECT_EQ(installed.events.front()["downloaded"], 0);
    EXPECT_TRUE(installed.events.front().contains("total"));
    EXPECT_EQ(image_mode(home.daemon_dir() / "tarvod"), "serve");
    EXPECT_TRUE(fs::exists(home.launcher()));
    EXPECT_FALSE(fs::exists(home.marker()));
    // The file check above only shows what was placed on disk; this asks the process on the port
    // which version it runs.
    EXPECT_NE(http_get_local(home.port, "/__fake/image").find("\"version\":\"0.900.0\""),
              std::string::npos);
}

TEST_F(DaemonInstall, RefusesWhileSomethingListensOnThePortBeforeAskingTheFeed) {
    Home home;
    // The listener lives in the test process and keeps the port until the end of the scope, so it
    // is there for the whole install attempt.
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
    // No "downloading" comes before "failed", so the refusal happens ahead of the transfer as well
    // as ahead of the feed.
    EXPECT_EQ(phases(installed), (std::vector<std::string>{"failed"}));
    EXPECT_FALSE(fs::exists(home.daemon_dir()));
}

TEST_F(DaemonInstall, AFailedStartPutsThePreviousGenerationBack) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    // A daemon still holding the port would have the next install refused at the running-daemon
    // step, and the start step under test would not be reached.
    ASSERT_TRUE(stop_installed_daemon(home.daemon_dir() / "tarvod"));

    struct Case {
        std::string mode, sentence;
    };
    // Both cases share one home. The second reaches the start step only if the first rollback left
    // the port free and the old generation in place.
    for (const Case& c :
         std::vector<Case>{{"daemon-exit", "the exact started daemon exited before readiness"},
                           {"daemon-no-answer", "exact daemon readiness is uncertain"}}) {
        SCOPED_TRACE(c.mode);
        peer.set_mode(c.mode);
        const Installed installed = install_as_user(home, request_for(peer, home, "native"));
        EXPECT_FALSE(installed.ok);
        EXPECT_TRUE(installed.text.starts_with("the daemon installer failed at the start step"))
            << installed.text;
        // The step prefix and the reason are matched separately, so text between or after them may
        // vary.
        EXPECT_NE(installed.text.find(c.sentence), std::string::npos) << installed.text;
        EXPECT_EQ(phases(installed).back(), "failed");
        // The caller's error and the last progress event must carry the same sentence.
        EXPECT_EQ(installed.events.back()["message"], installed.text);
        // The failing download had already been placed when its start was tried, so finding
        // "serve" here shows the image of the first install was put back.
        EXPECT_EQ(image_mode(home.daemon_dir() / "tarvod"), "serve");
        EXPECT_TRUE(fs::exists(home.launcher()));
        // Restoring the old generation settles the failed start, so the marker goes. Compare
        // AChildThatIgnoresTerminationKeepsTheMarker, where the stop is not confirmed and the
        // marker stays.
        EXPECT_FALSE(fs::exists(home.marker()));
        EXPECT_EQ(http_get_local(home.port, "/__fake/image"), "");
    }
}

TEST_F(DaemonInstall, AChildThatIgnoresTerminationKeepsTheMarker) {
    Home home;
    peer.set_mode("daemon-no-answer");
    InstallRequest request = request_for(peer, home, "native");
    // The hook reports success without touching the process. The installer therefore cannot rely
    // on the result of the call and has to wait for the exit itself, and that wait runs out.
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
    // Rolling back under a process that may still run is not allowed, so the marker remains to
    // hold off a second start.
    EXPECT_TRUE(fs::exists(home.marker()));
}

TEST_F(DaemonInstall, RefusesAPercentSignInTheProfilePath) {
    Home home;
    // The data folder's name becomes part of the profile path, which is how the percent sign gets
    // into it.
    home.data_name = "da%ta";
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    EXPECT_FALSE(installed.ok);
    EXPECT_TRUE(installed.text.starts_with(
        "the daemon installer failed at the startup step: the profile path contains a % sign"))
        << installed.text;
    // The path is rejected before the data folder is created, so a refused install leaves no trace
    // there.
    EXPECT_FALSE(fs::exists(home.data()));
}

TEST_F(DaemonInstall, RefusesToRunAsTheSuperuser) {
    if (!running_as_root()) GTEST_SKIP() << "needs the superuser";
    Home home;
    // With no user to switch to, the child keeps the superuser's identity, which is the condition
    // under test.
    home.user = std::nullopt;
    const Installed installed = install_as_user(home, request_for(peer, home, "native"));
    EXPECT_EQ(installed.text,
              "the daemon installer failed at the start step: ordinary startup requires a known "
              "medium-integrity, "
              "non-elevated process token");
}

TEST_F(DaemonInstall, ReportsItsProgressAsTheDownloadArrives) {
    using Events = std::vector<json>;
    // Builds one expected event. Without a total the key is left out altogether rather than set to
    // null, and the comparison below is exact.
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
    // Blob bodies fail after "verifying", so their events show the full download. A body of 262144
    // bytes gives reports at 0 and 262144 with no repeat of the last count, and one of 1000 bytes
    // still gets its final count reported. A declared oversize is turned away before the first
    // "downloading" event.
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
        // An unknown target is rejected before progress reporting begins, so there is not even a
        // "failed" event, and the checks on the last event below must be skipped.
        if (c.target == "nowhere") {
            EXPECT_EQ(installed.text, "no such install target: nowhere");
            EXPECT_TRUE(installed.events.empty());
            continue;
        }
        ASSERT_FALSE(installed.events.empty());
        // Everything but the closing "failed" event is compared, which is why the list must not be
        // empty here.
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
    // The uninstall runs in a child process under the home's user, and only a string comes back,
    // so the result is flattened to its error text.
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
    // The target name is checked even when nothing is installed.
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
    // The result has two layers, the call itself and the lock it may or may not have obtained, so
    // both are tested. The lock is held until the test ends.
    auto held = acquire_install_lock(home.daemon_dir());
    ASSERT_TRUE(held && *held);
    const std::string text = uninstall_as_user(peer, home, "native");
    // The system's own reason stands between the parentheses and may differ, so only the text
    // before and after it is compared.
    EXPECT_TRUE(
        text.starts_with("the daemon installer failed at the startup step: could not lock " +
                         home.daemon_dir().string() + " ("))
        << text;
    EXPECT_TRUE(text.ends_with(
        "); an install, update or start of the daemon is running, wait for it to finish and "
        "try again"))
        << text;
    // The daemon still serves and its launcher is still there, so the lock is taken before
    // anything is stopped or removed.
    EXPECT_NE(http_get_local(home.port, "/__fake/image").find("0.900.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.launcher()));
}

TEST_F(DaemonInstall, UninstallNamesTheLauncherItCouldNotRemove) {
    Home home;
    ASSERT_TRUE(install_as_user(home, request_for(peer, home, "native")).ok);
    const fs::path autostart = home.launcher().parent_path();
    // Removing a file needs write permission on its folder, not on the file, so a read-only
    // autostart folder makes the removal fail for an ordinary user.
    fs::permissions(autostart, fs::perms(0500));
    const std::string text = uninstall_as_user(peer, home, "native");
    // Restored before the checks, so that the temporary home can be cleaned up whatever they find.
    fs::permissions(autostart, fs::perms(0700));
    EXPECT_TRUE(text.starts_with(
        "the daemon installer failed at the startup step: could not remove the launcher " +
        home.launcher().string() + " ("))
        << text;
    // The stop ran all the same.
    EXPECT_EQ(http_get_local(home.port, "/__fake/image"), "");
}

}  // namespace

namespace {

struct OrdinaryRun {
    std::string answer;  // "ok" or the refusal
    std::string owner_before, owner_after;  // the port owner's process id, or "none"
};

// run_ordinary_start as the installation's user with short readiness waits; the port owner
// read right before and after.
OrdinaryRun start_as_user(const Home& home, ReadinessWaits waits,
                          CreateDaemonProcess create = {}) {
    home.own();
    const std::string answer = in_child(home.user, [&] {
        home.enter();
        auto paths = fixed_daemon_paths();
        // Only the answer is sent in this case; the owner fields then take their defaults when the
        // parent reads them.
        if (!paths) return json{{"answer", paths.error()}}.dump();
        auto owner = [&] {
            const auto status = run(windows_execution_status(*paths, home.port));
            // A running daemon with an unknown process id gives "0", which still differs from
            // "none".
            return status.state == WindowsExecutionStatus::State::Running
                       ? std::to_string(status.process_id.value_or(0))
                       : std::string("none");
        };
        const std::string before = owner();
        auto result = run(run_ordinary_start(*paths, waits, {}, create));
        // The second owner reading is made while this object is built, after run_ordinary_start
        // has returned.
        return json{{"answer", result ? std::string("ok") : result.error()},
                    {"before", before},
                    {"after", owner()}}
            .dump();
    });
    // With exceptions switched off, malformed output parses to a discarded value, which is not an
    // object, so the raw text ends up in the answer and shows in the failed check.
    const auto parsed = json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return {"the child answered " + answer, "", ""};
    return {parsed["answer"], parsed.value("before", ""), parsed.value("after", "")};
}

// The delays in the tests below are set around these values: 700 ms is under 1500 and 2500 is over
// it, and 300 ms is under 600. Change them together.
constexpr ReadinessWaits kShortWaits{std::chrono::milliseconds(1500), std::chrono::milliseconds(50),
                                     std::chrono::milliseconds(600)};

class OrdinaryStart : public ::testing::Test {
protected:
    ReleasePeer peer;

    // An installed daemon, stopped again unless `keep_running`.
    void install(const Home& home, bool keep_running = false) {
        const Installed installed = install_as_user(home, request_for(peer, home, "native"));
        ASSERT_TRUE(installed.ok) << installed.text;
        // Stopped by default because a start that finds the daemon running leaves it alone and
        // would prove nothing.
        if (!keep_running) {
            ASSERT_TRUE(stop_installed_daemon(home.daemon_dir() / "tarvod"));
        }
    }
};

}  // namespace

TEST_F(OrdinaryStart, ADaemonThatAlreadyRunsIsLeftAsItIs) {
    Home home;
    install(home, true);
    const OrdinaryRun ran = start_as_user(home, kShortWaits);
    EXPECT_EQ(ran.answer, "ok");
    // Checked first, since two readings of "none" would also be equal.
    EXPECT_NE(ran.owner_before, "none");
    EXPECT_EQ(ran.owner_after, ran.owner_before);
    EXPECT_FALSE(fs::exists(home.marker()));
}

TEST_F(OrdinaryStart, StartsTheStoppedDaemonAndProvesItServes) {
    Home home;
    install(home);
    // Listening late, but inside the deadline.
    set_behaviour(home, {{"listen_after_ms", 700}});
    const OrdinaryRun ran = start_as_user(home, kShortWaits);
    EXPECT_EQ(ran.answer, "ok");
    EXPECT_EQ(ran.owner_before, "none");
    EXPECT_NE(ran.owner_after, "none");
    EXPECT_FALSE(fs::exists(home.marker()));
    EXPECT_NE(http_get_local(home.port, "/__fake/image").find("\"version\":\"0.900.0\""),
              std::string::npos);
}

TEST_F(OrdinaryStart, AListenerThatIsNotTheInstalledDaemonIsRefused) {
    Home home;
    install(home);
    // This test's own listener: another user's when it runs as root, a foreign program else.
    Listener held(home.port);
    const OrdinaryRun ran = start_as_user(home, kShortWaits);
    EXPECT_EQ(ran.answer, "the fixed daemon listener/token identity is uncertain or elevated");
    // The foreign listener is noticed before a start is attempted, so no marker is left behind.
    EXPECT_FALSE(fs::exists(home.marker()));
}

TEST_F(OrdinaryStart, AStartWhoseReadinessIsNotProvenKeepsTheMarker) {
    struct Case {
        std::string name;
        json knobs;
        std::string answer;
    };
    // The third case is seen ready once and is gone when looked at again, hence a different answer
    // from a late listener. In the fourth the port is served from the right image but not by the
    // very process that was started, and that does not count as ready.
    const std::vector<Case> cases = {
        {"exits at once", {{"mode", "exit"}}, "the exact started daemon exited before readiness"},
        {"listens after the deadline",
         {{"listen_after_ms", 2500}},
         "exact daemon readiness is uncertain"},
        {"stops listening before the confirmation",
         {{"listen_for_ms", 300}},
         "the exact daemon readiness changed"},
        {"another process of the image listens",
         {{"forked_listener", true}},
         "exact daemon readiness is uncertain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker that one case leaves behind would carry over into the next, so each case
        // installs into its own home.
        Home home;
        install(home);
        set_behaviour(home, c.knobs);
        const OrdinaryRun ran = start_as_user(home, kShortWaits);
        EXPECT_EQ(ran.answer, c.answer);
        EXPECT_TRUE(fs::exists(home.marker()));
    }
}

TEST_F(OrdinaryStart, AProcessThatCouldNotBeCreatedKeepsTheMarker) {
    Home home;
    install(home);
    const OrdinaryRun ran =
        start_as_user(home, kShortWaits, [](const tarvo::os::DetachedStart&) {
            return std::expected<tarvo::os::ProcessHandle, tarvo::os::SystemError>(
                std::unexpected(tarvo::os::SystemError{EAGAIN, "Resource temporarily unavailable"}));
        });
    // The system's message comes through as it is, without the step prefix the installer adds.
    EXPECT_EQ(ran.answer, "Resource temporarily unavailable");
    EXPECT_EQ(ran.owner_after, "none");
    // The marker is present although no process was created, which shows it is written before the
    // creation is tried and not withdrawn when that fails.
    EXPECT_TRUE(fs::exists(home.marker()));
}
