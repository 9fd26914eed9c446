#include "localdaemon/script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::string_view kAntivirusPhrase = "contains a virus or potentially unwanted software";

// How much of the daemon log a failed start reads: the end of what the daemon wrote since the
// start, enough for the reason, the detail and an antivirus finding near the end.
constexpr std::uint64_t kLogReadLimit = 1 << 20;

// The pieces between line feeds, each without a carriage return before its line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

bool blank(std::string_view line) { return trim_unicode(line).empty(); }

// A marker line names the failed step; its leading white space does not matter, so that an
// indented marker is recognised by both the step and the message search.
bool is_marker(std::string_view line) { return trim_unicode(line).starts_with(kStepMarker); }

std::string blocked_message(const std::filesystem::path& allowed) {
    return "security software on this PC removed or blocked the daemon; allow " + allowed.string() +
           " in your antivirus and try again";
}

// Seconds as a decimal number: "15", "1.5".
std::string seconds_text(std::chrono::milliseconds time) {
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (auto fraction = ms % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.ends_with('0')) digits.pop_back();
        text += "." + digits;
    }
    return text;
}

// What the daemon wrote to its log since `offset` (everything when the log is now shorter),
// at most the last kLogReadLimit bytes of it; empty when the log cannot be read.
std::string read_log_since(const std::filesystem::path& log, std::uint64_t offset) {
    int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        std::uint64_t from = offset <= size ? offset : 0;
        if (size - from > kLogReadLimit) from = size - kLogReadLimit;
        out.resize(static_cast<std::size_t>(size - from));
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<NativeInstallError> describe_installer_script_failure(std::optional<int> exit_code,
                                                                    std::string_view standard_output,
                                                                    std::string_view standard_error) {
    if (exit_code == 0) return std::nullopt;
    // A last output line without its line feed must not run into the first error line.
    std::string joined = decode_utf8_lossy(standard_output);
    if (!joined.empty() && !joined.ends_with('\n') && !standard_error.empty()) joined += '\n';
    joined += decode_utf8_lossy(standard_error);
    const auto lines = split_lines(joined);

    std::string step = "unknown";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view trimmed = trim_unicode(*line);
        if (!trimmed.starts_with(kStepMarker)) continue;
        std::string_view rest = trim_unicode(trimmed.substr(kStepMarker.size()));
        if (rest.empty()) continue;
        step = std::string(rest);
        break;
    }

    std::optional<std::string_view> message;
    auto last_marker = std::find_if(lines.rbegin(), lines.rend(), is_marker);
    if (last_marker != lines.rend()) {
        auto before = std::find_if_not(std::next(last_marker), lines.rend(), blank);
        if (before != lines.rend()) message = *before;
    }
    if (!message) {
        auto other = std::find_if(lines.rbegin(), lines.rend(),
                                  [](std::string_view line) { return !blank(line) && !is_marker(line); });
        if (other != lines.rend()) message = *other;
    }
    return step_error(std::move(step), std::string(message.value_or(std::string_view())), tail_text(joined));
}

std::string tail_text(std::string_view text) {
    if (text.size() <= kDetailBytes) return std::string(text);
    std::size_t start = text.size() - kDetailBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return std::string(text.substr(start));
}

NativeInstallError daemon_start_failure_error(const WindowsInstallPaths& paths, const StartTimings& timings,
                                              std::uint64_t log_offset, std::optional<std::string> sentence) {
    const std::string output = decode_utf8_lossy(read_log_since(paths.log_file, log_offset));
    std::optional<std::string> reason = sentence ? std::move(sentence) : last_nonempty_line(output);

    struct stat image {};
    const bool gone = ::stat(daemon_exe_path(paths.daemon_dir).c_str(), &image) != 0;
    const bool blocked = gone || mentions_blocked_by_antivirus(output);

    std::string message;
    if (blocked) {
        message = blocked_message(paths.daemon_dir);
        if (reason) message += " (" + *reason + ")";
    } else if (reason) {
        message = *reason;
    } else {
        message = "the daemon did not answer on " + timings.daemon_addr + " within " +
                  seconds_text(timings.answer_wait) + " seconds";
    }
    return step_error("start", std::move(message), tail_text(output));
}

NativeInstallError blocked_daemon_error(const std::filesystem::path& path, const os::SystemError& error,
                                        std::string message) {
    // Windows names a file its antivirus quarantined with its own error code; elsewhere only the
    // antivirus phrase in the error's text tells it.
#ifdef _WIN32
    const bool blocked = error.code == 225 || mentions_blocked_by_antivirus(error.message);
#else
    const bool blocked = mentions_blocked_by_antivirus(error.message);
#endif
    if (blocked) return step_error("copy", blocked_message(path) + " (" + error.message + ")", "");
    return step_error("copy", std::move(message), "");
}

bool mentions_blocked_by_antivirus(std::string_view text) {
    return lower_unicode(text).find(kAntivirusPhrase) != std::string::npos;
}

std::optional<std::string> last_nonempty_line(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    const auto lines = split_lines(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view trimmed = trim_unicode(*line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::expected<void, os::SystemError> remove_file_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(os::last_system_error());
}

}  // namespace tarvo::conn::localdaemon
