/*
 * Checks how install targets are found and how the installer's folders are worked out. The
 * decoding test feeds hand-built UTF-16 bytes to the list parser. The tests after it run the whole
 * listing against a shell script named wsl.exe, put in a temporary folder that is passed as the
 * search path. The folder test works through process-wide environment variables, so it sets all
 * three before each resolve call and restores HOME after the loop.
 */
#include "localdaemon/install_targets.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "localdaemon/wsl.hpp"
#include "run_async.hpp"
#include "process_ended.hpp"
#include "temp_dir.hpp"

namespace tarvo::conn::localdaemon {
namespace {

using testing::run;
using testing::TempDir;

// UTF-16 LE of an ASCII or two-byte UTF-8 text (enough for these names).
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        // Low byte first: U+00E9 becomes E9 00. The input is already split into UTF-16 units, so
        // no surrogate handling is needed.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string utf16be(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        // High byte first, the mirror of utf16le: "A" becomes 00 41.
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

TEST(WslList, Decoding) {
    struct Case {
        // The bytes sit in a std::string because UTF-16 of ASCII text is half NULs, which a C
        // string would cut at the first one.
        std::string name, bytes;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"BOM, CRLF, blank last line", "\xFF\xFE" + utf16le(u"Ubuntu\r\nDebian\r\n\r\n"), {"Ubuntu", "Debian"}},
        {"no BOM, LF", utf16le(u"Ubuntu\nDebian"), {"Ubuntu", "Debian"}},
        {"big-endian after FE FF", "\xFE\xFF" + utf16be(u"Arch\r\n"), {"Arch"}},
        {"non-ASCII", "\xFF\xFE" + utf16le(u"Ubuntu-Jos\u00e9\r\n\u65e5\u672c\r\n"), {"Ubuntu-Jos\u00e9", "\u65e5\u672c"}},
        {"padded names", utf16le(u"  Alpine \t\r\n"), {"Alpine"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_wsl_list(c.bytes), c.names);
    }
}

// A fake wsl.exe in a folder of its own.
std::string fake_wsl(const TempDir& dir, const std::string& body) {
    const auto path = dir.path() / "wsl.exe";
    // The unnamed stream closes at the end of this statement. The script is therefore flushed
    // before it runs, and Linux does not refuse it as a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    // Answers the folder, not the program: callers pass it on as the path to search for wsl.exe.
    return dir.path().string();
}

TEST(WslList, FakeProgram) {
    TempDir dir;
    // printf's octal escapes write the UTF-16 bytes.
    // "Ub", "Jos\u00e9" and a blank last line, with a byte-order mark and CR LF.
    const std::string path = fake_wsl(dir, "[ \"$1 $2\" = '-l -q' ] || exit 3\n"
                                           "printf '\\377\\376U\\000b\\000\\r\\000\\n\\000"
                                           "J\\000o\\000s\\000\\351\\000\\r\\000\\n\\000\\r\\000\\n\\000'\n");
    // The script exits with 3 unless its first two arguments are -l and -q, so getting names back
    // also proves the command line. Octal 351 is E9, which must come back as the two UTF-8 bytes
    // of "é".
    EXPECT_EQ(run(list_wsl_distributions(path)), (std::vector<std::string>{"Ub", "Jos\u00e9"}));
    // Builds the targets from given names without running a program. The native target comes
    // first, so two names give three targets.
    auto targets = local_daemon_targets_of({"Ub", "De"});
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].id, "native");
    EXPECT_EQ(targets[0].label, "This device");
    EXPECT_EQ(targets[1].label, "WSL: Ub");
    EXPECT_EQ(targets[2].kind, LocalDaemonTargetKind::Wsl);
    for (const auto& t : targets) {
        EXPECT_TRUE(t.available);
        EXPECT_FALSE(t.reason);
    }
}

TEST(WslList, FailuresAreEmpty) {
    TempDir exits, hangs, none;
    // The output starts like a valid name, but the exit status of 1 must discard it.
    EXPECT_TRUE(run(list_wsl_distributions(fake_wsl(exits, "printf 'U\\000'\nexit 1\n"))).empty());
    EXPECT_TRUE(run(list_wsl_distributions(none.path().string())).empty());
    // A hang past the limit: the whole group is killed, its child included.
    const auto pid_file = hangs.path() / "child.pid";
    // The script records the pid of its background sleep, then waits for it, so both processes are
    // still running when the limit strikes.
    const std::string path = fake_wsl(hangs, "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    EXPECT_TRUE(run(list_wsl_distributions(path, std::chrono::milliseconds(300))).empty());
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    // The pid stays 0 if the script never wrote its file; stop here instead of waiting on a
    // process that was never named.
    ASSERT_GT(child, 0);
    // The kill is sent, but a busy machine may take a moment to end the child; once ended it is
    // reaped by init, or waits as a zombie until then.
    EXPECT_TRUE(tarvo::conn::testing::wait_until_process_ended(child));
}

TEST(Targets, FindById) {
    auto native = run(find_local_daemon_target("native"));
    ASSERT_TRUE(native);
    EXPECT_EQ(native->kind, LocalDaemonTargetKind::Native);
    // Ids match by exact case, and the refusal repeats the id as it was given.
    auto unknown = run(find_local_daemon_target("Native"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no such install target: Native");
}

TEST(Targets, ConfigFolderRules) {
    const char* home = std::getenv("HOME");
    // Copied into a string, since a later setenv may invalidate the pointer getenv returned.
    const std::string saved_home = home ? home : "";
    TempDir dir;
    const ReleaseSource source{"https://u.example/tarvo/latest.json",
                               "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDk3M0M2OTE1RkZCOUFGQQpSV1Q2bXZ0ZmtjWnoy"
                               "Ym0yMCtRNnlYVkZsNXo3Z2ZmcjZlejFFd3ZBQXhjZmhacnpXaHJIL1k2bAo=",
                               std::nullopt};
    const InstallerContext context{"/opt/tarvo", "0.805.1", source};
    struct Case {
        // In these three fields a null pointer means the variable is unset, which differs from set
        // but empty.
        const char* home;
        const char* data;
        const char* config;
        std::string refusal;  // empty: resolved
    };
    // Must outlive the cases, whose first entry points into this string.
    const std::string h = dir.path().string();
    const Case cases[] = {
        {h.c_str(), nullptr, nullptr, ""},
        {nullptr, "/x/data", "/x/config", ""},
        {nullptr, nullptr, "/x/config",
         "neither $XDG_DATA_HOME nor $HOME is set, so there is no folder to install the daemon into"},
        {nullptr, "/x/data", nullptr,
         "neither $XDG_CONFIG_HOME nor $HOME is set, so the autostart folder that starts the daemon cannot be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home ? "HOME " : "") + (c.data ? "DATA " : "") + (c.config ? "CONFIG" : ""));
        auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
        set("HOME", c.home);
        set("XDG_DATA_HOME", c.data);
        set("XDG_CONFIG_HOME", c.config);
        auto settings = resolve_installer_settings(context);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(settings);
            EXPECT_EQ(settings.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(settings) << settings.error();
        // The expected folders follow the same fallback: with HOME alone, the daemon folder is
        // HOME/.local/share/tarvo/bin and the autostart folder HOME/.config/autostart.
        const std::filesystem::path data = c.data ? c.data : h + "/.local/share";
        const std::filesystem::path config = c.config ? c.config : h + "/.config";
        EXPECT_EQ(settings->install_script, "/opt/tarvo/scripts/install-daemon-service.sh");
        EXPECT_EQ(settings->data_dir, data / "app.mube.tarvo");
        EXPECT_EQ(settings->trusted_release, "0.805.1");
        ASSERT_TRUE(settings->windows);
        EXPECT_EQ(settings->windows->daemon_dir, data / "tarvo" / "bin");
        EXPECT_EQ(settings->windows->log_file, data / "tarvo" / "tarvod.log");
        EXPECT_EQ(settings->windows->startup_dir, config / "autostart");
        EXPECT_TRUE(require_windows_install_dir(*settings));
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // Default settings carry no Windows part, so the requirement must fail with a message instead
    // of yielding folders.
    InstallerSettings bare;
    EXPECT_EQ(to_string(require_windows_install_dir(bare).error()),
              "this device cannot install a daemon: the installer was not told where the daemon goes");
}

}  // namespace
}  // namespace tarvo::conn::localdaemon
