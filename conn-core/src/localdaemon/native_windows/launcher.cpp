/*
 * Builds the text of the logon launchers for the XDG desktop and for Windows, and kills the
 * running installed daemon. Both launchers decide in the same order: the app when it and its
 * .minisig file are there, else exit 1 when a marker of unfinished work exists, else the daemon
 * itself; the Windows one also demands a minimum app version. The desktop entry is made in layers,
 * shell script, argument quoting, value escaping, then line feeds, and each layer escapes what the
 * one before produced, so their order is fixed. The renderers do not call
 * check_launcher_profile_path, so a bad path must be refused before them. The functions share no
 * state.
 */
#include "localdaemon/native_windows/launcher.hpp"

#include <algorithm>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "localdaemon/install_paths.hpp"
#include "localdaemon/installer_settings.hpp"
#include "localdaemon/transaction/leases.hpp"

namespace tarvo::conn::localdaemon {
namespace {

// Goes into the entry's Comment key without escaping, so it must stay one line without a
// backslash.
constexpr std::string_view kComment =
    "Starts the Tarvo daemon at logon through the Tarvo app, which repairs an interrupted "
    "install first.";

// Raw system calls, so no C library wrapper is needed; both answer -1 with errno set on failure.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<std::string> executable_of(pid_t pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t got = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink neither ends the text with a zero nor reports truncation. A result that fills the
    // buffer may be cut short, so it counts as unreadable rather than as a wrong path.
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<std::string> command_name_of(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (!file) return std::nullopt;
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    if (!read) return std::nullopt;
    std::string name = buffer;
    // The kernel ends the name with a line feed, which would make the comparison with the daemon's
    // name fail.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// A pidfd becomes readable when its process ends, even before the parent has reaped it. The zero
// timeout makes this a pure query; a failed poll counts as still running.
bool exited(int pidfd) {
    pollfd one{pidfd, POLLIN, 0};
    return ::poll(&one, 1, 0) == 1;
}

}  // namespace

std::filesystem::path launcher_script_path(const FixedDaemonPaths& paths) {
    return paths.startup_dir / kLauncherName;
}

std::filesystem::path daemon_exe_path(const FixedDaemonPaths& paths) {
    // Calls the overload that takes the daemon folder; this is not a recursion.
    return daemon_exe_path(paths.daemon_dir);
}

// The first of two escaping layers: "$1" with its quotes becomes \"\$1\" inside the outer quotes.
// A line feed passes unchanged and is left to render_logon_launcher.
std::string desktop_entry_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The second layer, applied to the whole Exec value after quoting: \$1 becomes \\$1. The desktop
// undoes this layer first and the quoting second, so the shell gets $1 again. A single % would be
// read as a field code.
std::string desktop_entry_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// With the app present, exec replaces the shell and nothing after it runs. Each marker is tested
// with -e and also -L, because -e follows links and is false for a dangling one.
std::string logon_script() {
    std::string script =
        "app=\"$1\"; bin=\"$2\"; home=\"$3\"; log=\"$4\"\n"
        "if [ -x \"$app\" ] && [ -e \"$app.minisig\" ]; then exec \"$app\" --tarvo-normal-start; "
        "fi\n"
        "for name in .tarvo-install.journal .tarvo-install.journal.new .tarvo-registration.journal "
        ".tarvo-registration.journal.new .tarvo-start.pending; do\n"
        "  if [ -e \"$bin/$name\" ] || [ -L \"$bin/$name\" ]; then\n"
        "    { printf '%s %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" '";
    // Lands between single quotes in the shell script and between double quotes in the Windows
    // script, so the message must contain neither kind.
    script += kLogonSkipped;
    // Standard error is redirected before the log is opened, so a log that cannot be opened gives
    // no message and the exit code stays 1.
    script +=
        "'; } 2>/dev/null >>\"$log\"\n"
        "    exit 1\n"
        "  fi\n"
        "done\n"
        "cd / || exit 1\n"
        "\"$bin/tarvod\" -addr 127.0.0.1:";
    script += std::to_string(daemon_port());
    // The daemon runs in the background and the shell leaves at once, so exit code 0 does not say
    // that the daemon came up.
    script +=
        " -state \"$home/state.json\" -pki \"$home/pki\" </dev/null >>\"$log\" 2>&1 &\n"
        "exit 0\n";
    return script;
}

std::string render_logon_launcher(const std::filesystem::path& application,
                                  const FixedDaemonPaths& paths) {
    // With sh -c, the first argument after the script becomes $0. The word tarvo-logon takes that
    // place, so that the four paths arrive as $1 to $4.
    const std::string exec = "/bin/sh -c " + desktop_entry_quote(logon_script()) + " tarvo-logon " +
                             desktop_entry_quote(application.native()) + " " +
                             desktop_entry_quote(paths.daemon_dir.native()) + " " +
                             desktop_entry_quote(paths.daemon_dir.parent_path().native()) + " " +
                             desktop_entry_quote(paths.log_file.native());
    // A Desktop Entry value is one line: the script's line feeds travel as the "\n" escape.
    std::string value = desktop_entry_value(exec);
    // Must come after desktop_entry_value, which would otherwise double the backslash of each "\n"
    // and leave the script with a literal backslash and n instead of a line break.
    std::string one_line;
    for (char c : value) {
        if (c == '\n')
            one_line += "\\n";
        else
            one_line += c;
    }
    return "[Desktop Entry]\nType=Application\nName=Tarvo daemon\nComment=" +
           std::string(kComment) + "\nTerminal=false\nNoDisplay=true\nExec=" + one_line + "\n";
}

std::vector<unsigned char> encode_launcher_text(std::string_view text) {
    return {text.begin(), text.end()};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the length of the sequence. A stray continuation
        // byte (0x80 to 0xBF) or a byte from 0xF8 up gives 0 and is refused, as is a sequence cut
        // off by the end of the text.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The shift leaves just the payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
        // E2 82 AC gives 2, then 0x82, then 0x20AC.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // The smallest code that needs each length, indexed by length. It refuses overlong forms:
        // C0 80 decodes to 0, below 0x80. Surrogates and codes above 0x10FFFF are refused too.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool is_plain_utf8(std::string_view text) {
    return std::ranges::none_of(text, [](char ch) {
               // Without the cast, bytes from 0x80 up would be negative where char is signed, and
               // would be taken for control characters.
               const auto c = static_cast<unsigned char>(ch);
               return c < 0x20 || c == 0x7F;
           }) &&
           is_valid_utf8(text);
}

std::optional<NativeInstallError> check_launcher_profile_path(const FixedDaemonPaths& paths) {
    // Both paths are searched for % before either is checked for encoding, so a % in the log path
    // is reported ahead of a control character in the image path.
    for (const auto& path : {daemon_exe_path(paths), paths.log_file}) {
        if (path.native().find('%') != std::string::npos) {
            return step_error(
                "startup",
                "the profile path contains a % sign, which the logon launcher cannot run safely (" +
                    path.native() + ")",
                "");
        }
    }
    for (const auto& path : {daemon_exe_path(paths), paths.log_file}) {
        if (!is_plain_utf8(path.native())) {
            return step_error(
                "startup",
                "the profile path contains a control character or invalid UTF-8, which the logon "
                "launcher cannot run safely (" +
                    path.native() + ")",
                "");
        }
    }
    return std::nullopt;
}

std::expected<std::vector<pid_t>, std::string> stop_installed_daemon(
    const std::filesystem::path& image) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::unexpected("Could not list the running processes (" +
                               std::string(std::strerror(errno)) + ")");
    // Each entry owns its open pidfd, which is closed when the process is seen to have exited or,
    // for the rest, after the wait.
    struct Killed {
        pid_t pid;
        int pidfd;
    };
    std::vector<Killed> killed;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips the entries of /proc that are not processes: for "self", strtol stops at the first
        // letter.
        if (*end != '\0' || pid <= 0) continue;
        // An unreadable name or executable is an empty optional, which equals no string, so that
        // process is passed over.
        if (command_name_of(pid) != std::string(kDaemonExecutable)) continue;
        if (executable_of(pid) != image.native()) continue;
        const int pidfd = pidfd_open(static_cast<pid_t>(pid));
        if (pidfd < 0) continue;
        // The id may have been taken by another process before the pidfd was opened: the
        // executable is read again now that the pidfd pins the process.
        if (executable_of(pid) != image.native() || pidfd_send_signal(pidfd, SIGKILL) != 0) {
            ::close(pidfd);
            continue;
        }
        killed.push_back({static_cast<pid_t>(pid), pidfd});
    }
    ::closedir(proc);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        // Exits are collected before the deadline is looked at, so there is one more check after
        // the last sleep, and an empty list ends the wait without sleeping.
        std::erase_if(killed, [](const Killed& k) {
            if (!exited(k.pidfd)) return false;
            ::close(k.pidfd);
            return true;
        });
        if (killed.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::vector<pid_t> running;
    for (const Killed& k : killed) {
        running.push_back(k.pid);
        ::close(k.pidfd);
    }
    return running;
}

namespace {

// A VBScript string literal: in double quotes, each double quote doubled.
std::string vbs_quote(std::string_view text) {
    // The text "C:\a" -x, with its quotes, becomes """C:\a"" -x".
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// The parent of a Windows path: everything before its last backslash.
std::string windows_parent(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return std::string(at == std::string_view::npos ? std::string_view() : path.substr(0, at));
}

}  // namespace

std::string render_windows_logon_launcher(std::string_view application, std::string_view daemon_dir,
                                          std::string_view log_file) {
    const std::string app(application), folder(daemon_dir), log(log_file);
    const std::string home = windows_parent(folder);
    const std::string image = folder + "\\tarvod.exe";
    std::string unfinished;
    for (const char* name :
         {".tarvo-install.journal", ".tarvo-install.journal.new", ".tarvo-registration.journal",
          ".tarvo-registration.journal.new", ".tarvo-start.pending"}) {
        if (!unfinished.empty()) unfinished += " Or ";
        unfinished += "fs.FileExists(" + vbs_quote(folder + "\\" + name) + ")";
    }
    // cmd /c drops the first and last quote of such a line, so the extra outer pair keeps the
    // quotes around the paths intact. /v:off keeps a ! in a path literal, and /d skips AutoRun
    // commands.
    const std::string direct =
        "cmd.exe /d /v:off /c \"\"" + image + "\" -addr 127.0.0.1:9702 -state \"" + home +
        "\\state.json\" -pki \"" + home + "\\pki\" >> \"" + log + "\" 2>&1\"";
    const std::string lines[] = {
        "' Starts the Tarvo daemon at logon through the Tarvo app, which repairs an interrupted "
        "install first.",
        "' If no compatible installed app remains, starts the installed daemon directly instead.",
        "' Written by the Tarvo client; removed when the daemon is uninstalled.",
        "' Without FileSystemObject, compatibility and unfinished work cannot be checked.",
        "On Error Resume Next",
        "Set fs = CreateObject(\"Scripting.FileSystemObject\")",
        "On Error GoTo 0",
        "Set shell = CreateObject(\"WScript.Shell\")",
        "If IsEmpty(fs) Then WScript.Quit 1",
        "If CompatibleHelper() Then WScript.Quit shell.Run(" +
            vbs_quote("\"" + app + "\" --tarvo-normal-start") + ", 0, True)",
        "If " + unfinished + " Then",
        "' Leave a trace in the daemon log; a failed write must not change the exit code.",
        "On Error Resume Next",
        "Set logFile = fs.OpenTextFile(" + vbs_quote(log) + ", 8, True)",
        "logFile.WriteLine Now & \" " + std::string(kLogonSkipped) + "\"",
        "logFile.Close",
        "On Error GoTo 0",
        "WScript.Quit 1",
        "End If",
        "WScript.Quit shell.Run(" + vbs_quote(direct) + ", 0, False)",
        "Function CompatibleHelper()",
        "CompatibleHelper = False",
        "On Error Resume Next",
        "If Not fs.FileExists(" + vbs_quote(app) + ") Then Exit Function",
        "If Not fs.FileExists(" + vbs_quote(app + ".minisig") + ") Then Exit Function",
        "parts = Split(fs.GetFileVersion(" + vbs_quote(app) + "), \".\")",
        "If Err.Number <> 0 Then Exit Function",
        "If UBound(parts) <> 3 Then Exit Function",
        "minimum = Array(0, 488, 1, 0)",
        "For i = 0 To 3",
        "If Not IsNumeric(parts(i)) Then Exit Function",
        "value = CDbl(parts(i))",
        "If Err.Number <> 0 Then Exit Function",
        "If value < 0 Or value > 65535 Or Fix(value) <> value Then Exit Function",
        "If value > minimum(i) Then",
        "CompatibleHelper = True",
        "Exit Function",
        "End If",
        "If value < minimum(i) Then Exit Function",
        "Next",
        "CompatibleHelper = True",
        "End Function",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Expects valid UTF-8: it checks no continuation bytes, and merely avoids reading past the end of
// a cut-off sequence.
std::vector<unsigned char> encode_windows_launcher_text(std::string_view text) {
    std::vector<unsigned char> bytes = {0xFF, 0xFE};
    auto unit = [&](std::uint32_t u) {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
        // D83D and DE00, written as 3D D8 00 DE.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
        i += length;
    }
    return bytes;
}

// PowerShell also accepts the curly single quotes as string delimiters, so each of them must be
// doubled like the apostrophe, or it would end the literal inside the path.
std::string stop_daemon_script(const std::filesystem::path& image) {
    std::string literal = "'";
    const std::string text = image.string();
    for (std::size_t i = 0; i < text.size(); ++i) {
        literal += text[i];
        if (text[i] == '\'') {
            literal += '\'';
        } else if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80) {
            // U+2018 to U+201B: E2 80 98 to E2 80 9B.
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x98 && third <= 0x9B) {
                // The first byte was already added above, so this adds the other two and then the
                // whole character again: E2 80 99 becomes E2 80 99 E2 80 99. The index then skips
                // the two bytes consumed.
                literal += text.substr(i + 1, 2) + text.substr(i, 3);
                i += 2;
            }
        }
    }
    literal += "'";
    return "Get-Process -Name tarvod -ErrorAction SilentlyContinue | Where-Object Path -eq " +
           literal + " | Stop-Process -Force -PassThru | Wait-Process -Timeout 5";
}

}  // namespace tarvo::conn::localdaemon
