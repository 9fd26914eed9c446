// The logon launcher as an autostart session runs it: the entry written by the renderer is
// launched by GIO's desktop launcher, over paths holding a space, "'", "$", "`", "\" and "ü".
// Also the quoting rules, the profile path check and the daemon stop.
#include "localdaemon/native_windows/launcher.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "install_tree.hpp"
#include "localdaemon/install_paths.hpp"
#include "localdaemon/installer_settings.hpp"

namespace fs = std::filesystem;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

// Records its working folder, its argument count and its arguments in "$0.args", after a
// line on its output.
const std::string kRecorder =
    "#!/bin/sh\n"
    "echo recorded\n"
    "{ printf '%s\\n' \"$PWD\" \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
    "\"$0.args\"\n";

// Writes the script and replaces its mode with read, write and execute for the owner. Without the
// execute bit the entry could not run it.
void make_executable(const fs::path& path, const std::string& text) {
    write_text(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// GIO calls this with the pid of the process it spawned, before the launch call returns, so
// launch() can wait on that pid straight away.
void record_pid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

// Launches the entry as the desktop launcher does and answers the exit status of the process
// it started.
int launch(const fs::path& entry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return -1;
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to this process. Without it GLib would see to the
    // reaping itself, and the waitpid below could not collect the exit status.
    const bool launched =
        g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, record_pid, &pid, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << (error ? error->message : "launch failed");
        if (error) g_error_free(error);
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Death by a signal gives -1, as do the failures above; a real exit status is 0 to 255 and
    // cannot be mistaken for it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a rendered entry over awkward paths, with neither the application nor the daemon
// in place. A test then creates the programs, signature or marker it needs, and what exists at
// launch decides which way the entry's script goes.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        // The two escapes at the end are the UTF-8 bytes of "ü", and the doubled backslash is a
        // single one in the folder's name.
        const fs::path odd = root.path() / "a b'c$d`e\\f\xc3\xbc";
        paths.daemon_dir = odd / "data" / "tarvo" / "bin";
        paths.log_file = odd / "data" / "tarvo" / "tarvod.log";
        paths.startup_dir = odd / "config" / "autostart";
        app = odd / "app dir" / "tarvo";
        fs::create_directories(paths.daemon_dir);
        fs::create_directories(paths.startup_dir);
        fs::create_directories(app.parent_path());
        // Comes last: the renderer needs the paths set above, and writing a file does not create
        // its folder.
        write_text(launcher_script_path(paths), render_logon_launcher(app, paths));
    }
    std::vector<std::string> lines_of(const fs::path& path) {
        std::vector<std::string> lines;
        std::string text = read_text(path);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            // Without a final newline, end is npos and the count runs to the end of the text.
            // "a\nb" and "a\nb\n" both give two lines, and an empty file gives none.
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    TempDir root;
    FixedDaemonPaths paths;
    fs::path app;
};

}  // namespace

TEST_F(Launcher, EntryIsAPlainAutostartEntry) {
    const std::string text = read_text(launcher_script_path(paths));
    EXPECT_EQ(launcher_script_path(paths).filename(), "tarvo-daemon.desktop");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto lines = lines_of(launcher_script_path(paths));
    // Stops the test on a wrong count, because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "[Desktop Entry]");
    EXPECT_EQ(lines[1], "Type=Application");
    EXPECT_EQ(lines[2], "Name=Tarvo daemon");
    EXPECT_EQ(lines[3],
              "Comment=Starts the Tarvo daemon at logon through the Tarvo app, which repairs an "
              "interrupted install "
              "first.");
    EXPECT_EQ(lines[4], "Terminal=false");
    EXPECT_EQ(lines[5], "NoDisplay=true");
    // rfind from position 0 can match at the start alone, so this is a prefix check; the rest of
    // the line depends on the temporary paths.
    EXPECT_EQ(lines[6].rfind("Exec=/bin/sh -c \"", 0), 0u);
    // The paths are arguments after the script, never part of it.
    EXPECT_EQ(logon_script().find(paths.daemon_dir.string()), std::string::npos);
}

// Two layers are checked in the order they are applied. The first wraps an argument in double
// quotes and puts a backslash before $, `, " and \. The second makes the result a desktop entry
// value by doubling each backslash and each %. So $x becomes \$x and then \\$x, while one
// backslash grows to two and then four. Reading the entry undoes the layers in reverse.
TEST_F(Launcher, QuotingRules) {
    struct Case {
        std::string text, quoted, value;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", "\"plain\""},
        {"a b'c", "\"a b'c\"", "\"a b'c\""},
        {"$x`y`\"z\"", "\"\\$x\\`y\\`\\\"z\\\"\"", "\"\\\\$x\\\\`y\\\\`\\\\\"z\\\\\"\""},
        {"back\\slash", "\"back\\\\slash\"", "\"back\\\\\\\\slash\""},
        {"100%", "\"100%\"", "\"100%%\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_entry_quote(c.text), c.quoted) << c.text;
        EXPECT_EQ(desktop_entry_value(desktop_entry_quote(c.text)), c.value) << c.text;
    }
}

TEST_F(Launcher, WithTheApplicationItRunsTheNormalStart) {
    make_executable(app, kRecorder);
    // The file's presence is what matters in this case; its content is empty. The next test leaves
    // it out and gets the other branch.
    write_text(app.string() + ".minisig", "");
    EXPECT_EQ(launch(launcher_script_path(paths)), 0);
    // The record is an ordinary file read right after the launch, so this relies on the entry's
    // process not ending before the application has. Its lines are the working folder, the
    // argument count and then the arguments.
    const auto lines = lines_of(app.string() + ".args");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "--tarvo-normal-start");
}

TEST_F(Launcher, WithoutTheSignatureItStartsTheDaemonDirectly) {
    // The application is present and could run, so the missing signature alone sends the entry to
    // the daemon. The check that it left no record proves it was not started.
    make_executable(app, kRecorder);
    const fs::path daemon = paths.daemon_dir / "tarvod";
    make_executable(daemon, kRecorder);
    // The daemon runs on after the launcher exits: its record is read through a FIFO, which
    // the read waits on until the daemon has written it.
    ASSERT_EQ(::mkfifo((daemon.string() + ".args").c_str(), 0600), 0);
    EXPECT_EQ(launch(launcher_script_path(paths)), 0);
    const auto lines = lines_of(daemon.string() + ".args");
    // The state file and the pki folder sit beside bin, not inside it.
    const fs::path home = paths.daemon_dir.parent_path();
    // The first two entries are the recorder's working folder and its argument count; the six
    // arguments follow.
    const std::vector<std::string> expected = {"/",      "6",
                                               "-addr",  "127.0.0.1:" + std::to_string(daemon_port()),
                                               "-state", (home / "state.json").string(),
                                               "-pki",   (home / "pki").string()};
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(fs::exists(app.string() + ".args"));
    // The recorder prints this line before it opens the FIFO, so the log is complete once the read
    // above has returned. It also shows that the daemon's output goes to the log.
    EXPECT_EQ(read_text(paths.log_file), "recorded\n");
}

TEST_F(Launcher, UnfinishedWorkSkipsTheStartWithALogLine) {
    // The daemon itself could run, so the marker written next is the one thing that holds it back.
    make_executable(paths.daemon_dir / "tarvod", kRecorder);
    write_text(paths.daemon_dir / ".tarvo-start.pending", "");
    // An existing line shows that the launcher appends to the log and does not truncate it.
    write_text(paths.log_file, "earlier\n");
    EXPECT_EQ(launch(launcher_script_path(paths)), 1);
    EXPECT_FALSE(fs::exists(paths.daemon_dir / "tarvod.args"));
    const auto lines = lines_of(paths.log_file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)")));
    // The date, a space and the time take 10 + 1 + 8 = 19 characters and the space after them one
    // more, so the message starts at index 20.
    EXPECT_EQ(lines[1].substr(20), kLogonSkipped);
}

TEST(LauncherProfilePath, RefusesWhatTheLauncherCannotRunSafely) {
    struct Case {
        std::string home;
        // A refusal must name the offending path in full, so each expected message repeats the
        // daemon image's path.
        std::string message;  // empty: passes
    };
    const Case cases[] = {
        {"/home/o'neil", ""},
        {"/home/a b", ""},
        {"/home/100%",
         "the profile path contains a % sign, which the logon launcher cannot run safely "
         "(/home/100%/tarvo/bin/tarvod)"},
        {"/home/a\nb",
         "the profile path contains a control character or invalid UTF-8, which the logon launcher "
         "cannot run safely (/home/a\nb/tarvo/bin/tarvod)"},
        {"/home/a\xff",
         "the profile path contains a control character or invalid UTF-8, which the logon launcher "
         "cannot run safely (/home/a\xff/tarvo/bin/tarvod)"},
    };
    for (const Case& c : cases) {
        FixedDaemonPaths p;
        p.daemon_dir = fs::path(c.home) / "tarvo" / "bin";
        p.log_file = fs::path(c.home) / "tarvo" / "tarvod.log";
        // An empty result means the paths pass. In the refused cases the daemon folder and the log
        // share the bad character, and the message names the daemon image, not the log.
        auto refused = check_launcher_profile_path(p);
        if (c.message.empty()) {
            EXPECT_FALSE(refused) << c.home;
        } else {
            ASSERT_TRUE(refused) << c.home;
            EXPECT_EQ(refused->step, "startup");
            EXPECT_EQ(refused->message, c.message);
            EXPECT_EQ(refused->detail, "");
        }
    }
    // The log alone may be the one refused.
    FixedDaemonPaths p;
    // The daemon folder is fine here, so the message must name the log's path instead.
    p.daemon_dir = "/home/u/tarvo/bin";
    p.log_file = "/home/u/50%/tarvod.log";
    ASSERT_TRUE(check_launcher_profile_path(p));
    EXPECT_EQ(check_launcher_profile_path(p)->message,
              "the profile path contains a % sign, which the logon launcher cannot run safely "
              "(/home/u/50%/tarvod.log)");
}

TEST(StopDaemonScript, Golden) {
    // Inside a PowerShell single-quoted string a quote is written twice, hence o''neil. The
    // comparison on Path limits the stop to processes running this very image, whatever else is
    // called tarvod.
    EXPECT_EQ(stop_daemon_script("C:\\Users\\o'neil\\AppData\\Local\\tarvo\\bin\\tarvod.exe"),
              "Get-Process -Name tarvod -ErrorAction SilentlyContinue | Where-Object Path -eq "
              "'C:\\Users\\o''neil\\AppData\\Local\\tarvo\\bin\\tarvod.exe' | Stop-Process -Force "
              "-PassThru | "
              "Wait-Process -Timeout 5");
    // PowerShell also takes the typographic quote U+2019 (E2 80 99) as a closing single quote, so
    // it has to be doubled just like the plain one.
    EXPECT_EQ(
        stop_daemon_script("C:\\Users\\o\xe2\x80\x99neil\\tarvod.exe"),
        "Get-Process -Name tarvod -ErrorAction SilentlyContinue | Where-Object Path -eq "
        "'C:\\Users\\o\xe2\x80\x99\xe2\x80\x99neil\\tarvod.exe' | Stop-Process -Force -PassThru | "
        "Wait-Process -Timeout 5");
}

namespace {

// Starts `image` with a pipe as its stdin (it reads until the pipe closes) and answers once it
// runs the image: the close-on-exec pipe ends at the exec.
pid_t start_reading(const fs::path& image, int& input) {
    int in[2], started[2];
    // Close-on-exec matters for both pipes. If the image kept a copy of its own stdin's write end,
    // it would never see the end of its input; dup2 gives descriptor 0 without the flag, so stdin
    // itself survives the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(started, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::execl(image.c_str(), "tarvod", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(started[1]);
    char byte = 0;
    // Nothing is ever written to this pipe. The read returns 0 once the child's write end is gone,
    // through the exec or through the exit after a failed one.
    while (::read(started[0], &byte, 1) > 0) {
    }
    ::close(started[0]);
    // The caller now owns the write end: holding it open keeps the image running, and closing it
    // lets the image finish.
    input = in[1];
    return pid;
}

}  // namespace

TEST(StopInstalledDaemon, KillsTheInstalledImageAndSparesOneElsewhere) {
    TempDir root;
    const fs::path installed = root.path() / "bin" / "tarvod";
    const fs::path elsewhere = root.path() / "other" / "tarvod";
    for (const auto& path : {installed, elsewhere}) {
        fs::create_directories(path.parent_path());
        // Without arguments cat copies its stdin until it ends, which makes it a process that
        // lives as long as its pipe. Both copies are called tarvod, so nothing but the folder
        // tells them apart.
        fs::copy_file("/bin/cat", path);
    }
    int installed_input = -1, elsewhere_input = -1;
    const pid_t a = start_reading(installed, installed_input);
    const pid_t b = start_reading(elsewhere, elsewhere_input);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    auto running = stop_installed_daemon(installed);
    ASSERT_TRUE(running) << running.error();
    EXPECT_TRUE(running->empty());
    int status = 0;
    // Both images are children of this test, so the killed one stays a zombie until this wait
    // collects it, and its status shows which signal ended it.
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // With WNOHANG, 0 means the child exists and has not ended: the copy in the other folder was
    // spared.
    EXPECT_EQ(::waitpid(b, &status, WNOHANG), 0);

    ::close(elsewhere_input);
    ::close(installed_input);
    // Closing its input above lets the spared copy reach the end of its stdin. A normal exit with
    // 0 confirms that no signal touched it; with the pipe still open this wait would not return.
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WindowsLauncherText, Golden) {
    const std::string app = R"(C:\Program Files\Tarvo\it's\Tarvo.exe)";
    const std::string folder = R"(C:\Users\o'neil\AppData\Local\tarvo\bin)";
    const std::string log = R"(C:\Users\o'neil\AppData\Local\tarvo\tarvod.log)";
    const std::string text = render_windows_logon_launcher(app, folder, log);
    std::vector<std::string> lines;
    // Splits at CR LF and insists that the last line has one too, so the lines are stored without
    // their endings and the indexes below match the script's own lines.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // Pins the length first, since the checks below pick lines by fixed index.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0],
              "' Starts the Tarvo daemon at logon through the Tarvo app, which repairs an "
              "interrupted install first.");
    // VBScript writes a quote inside a string as two, so the command begins with the quoted
    // application path. The final True makes Run wait, and Quit passes the application's exit code
    // on.
    EXPECT_EQ(
        lines[9],
        R"(If CompatibleHelper() Then WScript.Quit shell.Run("""C:\Program Files\Tarvo\it's\Tarvo.exe"" --tarvo-normal-start", 0, True))");
    // One existing file among these five is enough to skip the start, the half-written ".new"
    // journals included.
    EXPECT_EQ(
        lines[10],
        R"(If fs.FileExists("C:\Users\o'neil\AppData\Local\tarvo\bin\.tarvo-install.journal") Or )"
        R"(fs.FileExists("C:\Users\o'neil\AppData\Local\tarvo\bin\.tarvo-install.journal.new") Or )"
        R"(fs.FileExists("C:\Users\o'neil\AppData\Local\tarvo\bin\.tarvo-registration.journal") Or )"
        R"(fs.FileExists("C:\Users\o'neil\AppData\Local\tarvo\bin\.tarvo-registration.journal.new") Or )"
        R"(fs.FileExists("C:\Users\o'neil\AppData\Local\tarvo\bin\.tarvo-start.pending") Then)");
    // Opened for appending, and created when missing, so earlier log lines are kept.
    EXPECT_EQ(
        lines[13],
        R"(Set logFile = fs.OpenTextFile("C:\Users\o'neil\AppData\Local\tarvo\tarvod.log", 8, True))");
    EXPECT_EQ(lines[14],
              "logFile.WriteLine Now & \" tarvo logon start skipped: an install, update or start "
              "was left "
              "unfinished; open Tarvo to repair it, or uninstall the daemon in Tarvo and install "
              "it again\"");
    // cmd.exe strips the outermost pair of quotes after /c, so the whole command gets an extra
    // pair and the inner paths keep theirs. /v:off keeps a "!" in a path literal. The final False
    // lets the script end while the daemon runs on.
    EXPECT_EQ(
        lines[19],
        R"(WScript.Quit shell.Run("cmd.exe /d /v:off /c """"C:\Users\o'neil\AppData\Local\tarvo\bin\tarvod.exe"" )"
        R"(-addr 127.0.0.1:9702 -state ""C:\Users\o'neil\AppData\Local\tarvo\state.json"" )"
        R"(-pki ""C:\Users\o'neil\AppData\Local\tarvo\pki"" >> ""C:\Users\o'neil\AppData\Local\tarvo\tarvod.log"" 2>&1""", 0, False))");
    EXPECT_EQ(
        lines[23],
        R"(If Not fs.FileExists("C:\Program Files\Tarvo\it's\Tarvo.exe") Then Exit Function)");
    EXPECT_EQ(
        lines[24],
        R"(If Not fs.FileExists("C:\Program Files\Tarvo\it's\Tarvo.exe.minisig") Then Exit Function)");
    EXPECT_EQ(lines[25],
              R"(parts = Split(fs.GetFileVersion("C:\Program Files\Tarvo\it's\Tarvo.exe"), "."))");
    EXPECT_EQ(lines[28], "minimum = Array(0, 488, 1, 0)");
    EXPECT_EQ(lines[41], "End Function");

    // Covers the byte-order mark, a two-byte character and one beyond 16 bits. "ü" (C3 BC) becomes
    // FC 00. U+1F600 less 0x10000 is 0xF600, which splits into the surrogates D83D and DE00,
    // stored low byte first as 3D D8 00 DE.
    const auto bytes = encode_windows_launcher_text("' \xc3\xbc\r\n\xf0\x9f\x98\x80");
    const std::vector<unsigned char> expected = {0xFF, 0xFE, '\'', 0, ' ',  0,    0xFC, 0,
                                                 '\r', 0,    '\n', 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(bytes, expected);
}
