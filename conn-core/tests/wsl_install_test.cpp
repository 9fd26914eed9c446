// Installing into a WSL distribution through a stand-in wsl.exe (tests/tools/fake_wsl.sh) whose
// distributions keep their homes under a folder of the test: the placement, the installer
// script's command line and outcome, refused homes, a distribution that cannot start, a hang.
#include "localdaemon/wsl_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "install_tree.hpp"
#include "localdaemon/install.hpp"
#include "localdaemon/uninstall.hpp"
#include "process_ended.hpp"
#include "program_run.hpp"
#include "release_peer.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/fake_image.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;
using nlohmann::json;

// The scripted installer: records its arguments, copies the daemon it is given into the
// distribution's ~/.local/bin/tarvod; with SCRIPT_FAILS set it names the step "service".
constexpr const char* kScriptedInstaller = R"(#!/usr/bin/env bash
printf '%s\n' "$*" >>"$SCRIPT_LOG"
if [ -n "${SCRIPT_FAILS:-}" ]; then echo "registering the service"; echo "install failed at: service"; exit 1; fi
case "$1" in
  install) cp "$3" "$HOME/.local/bin/tarvod" || { echo "install failed at: copy"; exit 1; } ;;
  uninstall) rm -f "$HOME/.local/bin/tarvod" ;;
esac
)";

// The fake machine of one test, all under one temporary folder: bin/wsl.exe, the application's
// scripts, both logs and the homes under view(). The constructor only collects variables in env;
// they are applied in the child that in_env starts, so the test process keeps its own environment.
struct Wsl {
    TempDir root;
    // Applied in order with overwriting, so a later set() of the same key wins over the
    // constructor's value.
    std::vector<std::pair<std::string, std::string>> env;

    explicit Wsl(bool real_script = false) {
        fs::create_directories(root.path() / "bin");
        fs::copy_file(TARVO_FAKE_WSL, root.path() / "bin" / "wsl.exe");
        fs::create_directories(root.path() / "app" / "scripts");
        const auto script = root.path() / "app" / "scripts" / "install-daemon-service.sh";
        // No execute bit is set on the scripted version, and none is needed: the script is run as
        // an argument of bash, as the first test's recorded command line shows.
        if (real_script)
            fs::copy_file(TARVO_INSTALL_SCRIPT, script);
        else
            write_text(script, kScriptedInstaller);
        set("PATH", (root.path() / "bin").string() + ":" + std::getenv("PATH"));
        set("TARVO_WSL_VIEW_ROOT", view().string());
        set("FAKE_WSL_LOG", (root.path() / "wsl.log").string());
        set("SCRIPT_LOG", (root.path() / "script.log").string());
    }
    // Takes effect only for in_env calls made afterwards, so settings must come before install_in
    // or uninstall_in.
    void set(std::string key, std::string value) {
        env.emplace_back(std::move(key), std::move(value));
    }
    fs::path view() const { return root.path() / "view"; }
    // The host's side of /root/.local/bin in Ubuntu: the first folder under the view is the
    // distribution's name, the rest is the path inside it.
    fs::path bin() const { return view() / "Ubuntu" / "root" / ".local" / "bin"; }
    fs::path script() const {
        return root.path() / "app" / "scripts" / "install-daemon-service.sh";
    }
    std::string log() const { return read_text(root.path() / "wsl.log"); }
    std::string script_log() const { return read_text(root.path() / "script.log"); }
    // The version here is not the one installed: the install answers 0.900.0 while this context
    // says 0.805.1.
    InstallerContext context(const ReleasePeer& peer) const {
        return {root.path() / "app", "0.805.1", peer.source()};
    }

    // Runs `work` in a child process with this environment.
    std::string in_env(const std::function<std::string()>& work) const {
        // Only the returned string comes back from the child. Whatever else the work changes in
        // memory stays there, so callers must pack their whole result into that string.
        return in_child(std::nullopt, [&] {
            for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
            return work();
        });
    }
};

// One install as the parent sees it: text is the installed version when ok is true and the failure
// text otherwise, and phases holds the emitted phase names in order.
struct Installed {
    bool ok = false;
    std::string text;
    std::vector<std::string> phases;
};

// The install runs in the child, so its result, text and phases are dumped as JSON there and
// parsed again here.
Installed install_in(const Wsl& wsl, const ReleasePeer& peer,
                     const std::string& target = "Ubuntu") {
    const auto answer = json::parse(wsl.in_env([&] {
        // Shared with the emit callback, because the request that owns the callback is moved into
        // the install. This copy of the pointer keeps the list readable once the run is over.
        auto phases = std::make_shared<std::vector<std::string>>();
        InstallRequest request{
            .context = wsl.context(peer),
            .target_id = target,
            .emit = [phases](const nlohmann::ordered_json& p) { phases->push_back(p["phase"]); },
            .timings = std::nullopt,
            .terminate = {}};
        auto result = run(run_daemon_install(std::move(request)));
        return json{{"ok", result.has_value()},
                    {"text", result ? *result : result.error()},
                    {"phases", *phases}}
            .dump();
    }));
    return {answer["ok"], answer["text"], answer["phases"].get<std::vector<std::string>>()};
}

// Answers "null" for a successful uninstall and the error text otherwise, so a test compares one
// string for both outcomes.
std::string uninstall_in(const Wsl& wsl, const ReleasePeer& peer) {
    return wsl.in_env([&] {
        auto removed = run(uninstall_local_daemon(wsl.context(peer), "Ubuntu"));
        return removed ? std::string("null") : removed.error();
    });
}

class WslInstall : public ::testing::Test {
protected:
    // GoogleTest builds a fresh fixture for each test, so tests do not share a peer, while the
    // several Wsl objects of one test do.
    ReleasePeer peer;
};

TEST_F(WslInstall, PlacesTheDaemonInTheHomeAndHandsItToTheScript) {
    Wsl wsl;
    const Installed installed = install_in(wsl, peer);
    ASSERT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(installed.text, "0.900.0");
    // Only the last five phases are compared, which leaves whatever is emitted before "verifying"
    // open.
    EXPECT_EQ(
        std::vector<std::string>(installed.phases.end() - 5, installed.phases.end()),
        (std::vector<std::string>{"verifying", "placing", "registering", "starting", "done"}));
    // The home "/root\n" is trimmed: the script is given the file's path inside the distribution.
    EXPECT_NE(wsl.log().find("-d\nUbuntu\n--exec\nbash\n" + wsl.script().string() +
                             "\ninstall\n--bin\n/root/.local/bin/tarvod.download\n--\n"),
              std::string::npos)
        << wsl.log();
    // Reading the trailer from the installed name, not from the download, shows that the script
    // was handed the whole image and that its copy arrived complete.
    auto config = tarvo::fake_image::read_trailer(read_text(wsl.bin() / "tarvod"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->mode, "serve");
    // The scripted installer copies with cp and leaves its source alone, so the download's absence
    // shows that the install code removes it once the script has succeeded.
    EXPECT_FALSE(fs::exists(wsl.bin() / "tarvod.download"));

    EXPECT_EQ(uninstall_in(wsl, peer), "null");
    EXPECT_EQ(wsl.script_log(),
              "install --bin " + wsl.bin().string() + "/tarvod.download\nuninstall\n");
    EXPECT_FALSE(fs::exists(wsl.bin() / "tarvod"));
}

TEST_F(WslInstall, RefusesHomesThatAreNotPlainAbsolutePaths) {
    struct Case {
        std::string printed, refusal;
    };
    for (const Case& c : std::vector<Case>{
             {"/home/a/../b", "Ubuntu reported a home directory that is not a plain absolute path"},
             {"home/a", "Ubuntu reported a home directory that is not a plain absolute path"},
             {"/home\\\\a", "Ubuntu reported a home directory that is not a plain absolute path"},
             {" \\n", "Ubuntu did not report a home directory"},
         }) {
        SCOPED_TRACE(c.printed);
        Wsl wsl;
        wsl.set("FAKE_WSL_HOME", c.printed);
        const Installed installed = install_in(wsl, peer);
        EXPECT_EQ(installed.text, "this device cannot install a daemon: " + c.refusal);
        EXPECT_EQ(installed.phases.back(), "failed");
        // The constructor never creates the view, so its absence proves that the home was refused
        // before anything was written into the distribution.
        EXPECT_FALSE(fs::exists(wsl.view()));
    }
}

TEST_F(WslInstall, ADistributionThatCannotStartDidNotAnswer) {
    Wsl wsl;
    wsl.set("FAKE_WSL_DEAD", "Ubuntu");
    // The message comes with blank lines and an indent around it; the expected text has it trimmed
    // and placed in parentheses.
    wsl.set("FAKE_WSL_STDERR", "\\n  The distribution could not be started.\\n\\n");
    const std::string text =
        "this device cannot install a daemon: Ubuntu did not answer (The distribution could not be "
        "started.)";
    // Install and uninstall both have to reach the distribution first, so both must fail with the
    // same text.
    EXPECT_EQ(install_in(wsl, peer).text, text);
    EXPECT_EQ(uninstall_in(wsl, peer), text);
}

TEST_F(WslInstall, AFailingScriptNamesItsStepAndLeavesTheDownload) {
    Wsl wsl;
    wsl.set("SCRIPT_FAILS", "1");
    const Installed installed = install_in(wsl, peer);
    // The step's name comes from the script's line "install failed at: service". The progress line
    // printed before it must not be mistaken for it.
    EXPECT_TRUE(installed.text.starts_with("the daemon installer failed at the service step"))
        << installed.text;
    // "failed" follows "registering" directly: after a failing script the "starting" phase must
    // not be reported.
    EXPECT_EQ(std::vector<std::string>(installed.phases.end() - 3, installed.phases.end()),
              (std::vector<std::string>{"placing", "registering", "failed"}));
    // Unlike after a success, the placed file stays when the script fails.
    EXPECT_TRUE(fs::exists(wsl.bin() / "tarvod.download"));
}

TEST_F(WslInstall, AHungRunIsCutAtItsLimitWithItsGroup) {
    Wsl wsl;
    wsl.set("FAKE_WSL_HANG", "Ubuntu");
    wsl.set("FAKE_WSL_HANG_PID", (wsl.root.path() / "hung.pid").string());
    // Calls run_in_wsl directly, because here the limit can be passed in: one second instead of a
    // whole install's waiting time.
    const std::string text = wsl.in_env([] {
        std::vector<std::string> args{"true"};
        auto ran = run(run_in_wsl("Ubuntu", args, std::chrono::seconds(1)));
        return ran ? std::string("answered") : to_string(ran.error());
    });
    EXPECT_EQ(
        text,
        "this device cannot install a daemon: Ubuntu did not answer (no answer within 1 seconds)");
    // Stays 0 when the file is missing or holds no number, and the assertion then ends the test
    // before a meaningless process id is waited for.
    pid_t hung = 0;
    std::ifstream(wsl.root.path() / "hung.pid") >> hung;
    ASSERT_GT(hung, 0);
    // The timeout text alone would also appear if the process were merely abandoned, so the
    // recorded process itself must be seen to end.
    EXPECT_TRUE(wait_until_process_ended(hung));
}

TEST_F(WslInstall, TheInstallerScriptStartsAndRemovesTheDaemon) {
    Wsl wsl(true);
    // Yields 40000 to 59999, which fits 16 bits, and keeps test processes running side by side
    // apart: process 123456 gives 123456 % 20000 = 3456, so port 43456.
    const std::uint16_t port = 40000 + static_cast<std::uint16_t>(::getpid() % 20000);
    wsl.set("TARVO_DAEMON_PORT", std::to_string(port));
    // No user service manager here: the script starts the daemon in a session of its own.
    wsl.set("XDG_RUNTIME_DIR", "/nonexistent");
    // systemctl --user can reach a manager through the runtime folder or the session bus address,
    // so both must lead nowhere.
    wsl.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const Installed installed = install_in(wsl, peer);
    ASSERT_TRUE(installed.ok) << installed.text;
    const fs::path state = wsl.view() / "Ubuntu" / "root" / ".local" / "share" / "tarvo";
    ASSERT_TRUE(wait_until_exists(state / "state.json"));
    pid_t daemon = 0;
    // The process id is read before the uninstall, so that the test can check afterwards that this
    // very process has ended.
    std::ifstream(state / "tarvod.pid") >> daemon;
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(uninstall_in(wsl, peer), "null");
    EXPECT_TRUE(wait_until_process_ended(daemon));
    EXPECT_FALSE(fs::exists(wsl.bin() / "tarvod"));
    ::kill(daemon, SIGKILL);
}

// The script run as it is, outside any distribution, with `env` set; its output, or how it failed.
std::string run_script(const fs::path& script, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
    // Three shapes of answer: "not run" when the program could not be run, its plain standard
    // output on status 0, and otherwise "exit 1: " (with the actual status) before that output.
    // Standard error is left out.
    return in_child(std::nullopt, [&] {
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        auto ran = run(tarvo::conn::run_program(
            tarvo::conn::ProgramRun{.program = script.string(), .args = args}));
        if (!ran) return std::string("not run");
        return ran->status == 0 ? ran->out
                                : "exit " + std::to_string(ran->status) + ": " + ran->out;
    });
}

TEST(InstallerScript, WritesAServiceLineSystemdReadsAsItIs) {
    // `home` is the name of a folder created below the temporary root, and `written` says whether
    // the script should write a unit for it or refuse.
    struct Case {
        std::string what, home;
        bool written;
    };
    for (const Case& c : std::vector<Case>{
             {"spaces and systemd's signs % and $", "home of a b 100%$x", true},
             {"a quote, which systemd takes in no program path", "home \"q\"", false},
             {"a backslash", "home\\b", false},
         }) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const fs::path home = root.path() / c.home;
        fs::create_directories(home);
        // A user service manager that answers and records what it was asked.
        const fs::path bin = root.path() / "bin";
        fs::create_directories(bin);
        write_text(bin / "systemctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$SYSTEMCTL_LOG\"\n");
        // The script finds this file through PATH and executes it directly, so it needs the
        // execute bits. It ends with printf, so each request succeeds once it is logged.
        fs::permissions(bin / "systemctl", fs::perms(0755));
        const fs::path image = root.path() / "tarvod-download";
        write_text(image, "#!/bin/sh\n");
        const fs::path log = root.path() / "systemctl.log";
        // HOME and XDG_CONFIG_HOME both point below the temporary root, so the unit never lands
        // among the user's own services, and the recording systemctl comes first in PATH.
        const std::vector<std::pair<std::string, std::string>> env = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"PATH", bin.string() + ":" + std::getenv("PATH")},
            {"SYSTEMCTL_LOG", log.string()},
            {"TARVO_DAEMON_PORT", "9700"}};
        const fs::path program = home / ".local" / "bin" / "tarvod";
        const fs::path unit = home / ".config" / "systemd" / "user" / "tarvod.service";

        const std::string installed =
            run_script(TARVO_INSTALL_SCRIPT, {"install", "--bin", image.string()}, env);
        // A refused home must fail at the service step, leave no unit behind and never reach the
        // enable request.
        if (!c.written) {
            EXPECT_EQ(installed, "exit 1: install failed at: service\n");
            EXPECT_FALSE(fs::exists(unit));
            EXPECT_EQ(read_text(log).find("enable"), std::string::npos);
            continue;
        }
        EXPECT_EQ(installed, "installed " + program.string() + "\n");
        // % doubled throughout, $ doubled in the arguments only, where systemd expands it.
        auto doubled = [](const std::string& word, const std::string& signs) {
            // For the folder "home of a b 100%$x" the program path ends its folder in 100%%$x and
            // the arguments in 100%%$$x. The quotes keep a path with spaces one word.
            std::string out;
            for (char ch : word)
                out +=
                    signs.find(ch) != std::string::npos ? std::string(2, ch) : std::string(1, ch);
            return "\"" + out + "\"";
        };
        const std::string dir = (home / ".local" / "share" / "tarvo").string();
        const std::string text = read_text(unit);
        // The line breaks at both ends pin the whole line, so an extra argument would fail too.
        // The port is the 9700 set in the environment.
        EXPECT_NE(text.find("\nExecStart=" + doubled(program.string(), "%") +
                            " \"-addr\" \"127.0.0.1:9700\" \"-state\" " +
                            doubled(dir + "/state.json", "%$") + " \"-pki\" " +
                            doubled(dir + "/pki", "%$") + "\n"),
                  std::string::npos)
            << text;
        // systemd's own reading finds the installed program under that home.
        if (fs::exists("/usr/bin/systemd-analyze")) {
            // The copy's own path is free of the odd folder name, so the verdict depends on the
            // unit's content. It keeps the .service ending, from which systemd-analyze takes the
            // unit's type.
            const fs::path copy = root.path() / "tarvod.service";
            fs::copy_file(unit, copy);
            auto verified = run(tarvo::conn::run_program(tarvo::conn::ProgramRun{
                .program = "/usr/bin/systemd-analyze", .args = {"verify", copy.string()}}));
            ASSERT_TRUE(verified.has_value());
            EXPECT_EQ(verified->status, 0) << verified->err;
        }
        // The reload must come first, so that the manager knows the new unit when it is asked to
        // enable it.
        EXPECT_NE(read_text(log).find("--user daemon-reload\n--user enable --now tarvod.service\n"),
                  std::string::npos);

        EXPECT_EQ(run_script(TARVO_INSTALL_SCRIPT, {"uninstall"}, env),
                  "removed " + program.string() + "\n");
        EXPECT_FALSE(fs::exists(unit));
        EXPECT_FALSE(fs::exists(program));
        // The log still holds the install's requests, so only its end is compared. The unit is
        // disabled before the last reload, which lets the manager forget the removed file.
        EXPECT_TRUE(read_text(log).ends_with(
            "--user disable --now tarvod.service\n--user show-environment\n"
            "--user daemon-reload\n"));
    }
}

}  // namespace
