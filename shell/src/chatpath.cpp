/*
 * Takes a path a page sends and either opens it through the desktop or shows it in its folder. The
 * path is first judged as text, then its entry is held by one descriptor, and a plan is made from
 * what that descriptor tells about mode, identity and content. Only then is the desktop asked to
 * act, with the descriptor still open. The commands read their argument at once and leave the rest
 * to the blocking pool. The text checks know Windows and POSIX grammar, but the jobs here use
 * POSIX alone.
 */
#include "chatpath.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

#include "command_args.hpp"
#include "command_records.hpp"
#include "runtime.hpp"

namespace tarvo::shell {
namespace {

// Extensions of programs, scripts and links on Windows: a file with one is shown, never run.
constexpr std::array<std::string_view, 54> kExecutableExtensions{
    "exe",       "com",         "bat",          "cmd",   "lnk",
    "url",       "scr",         "msi",          "msp",   "hta",
    "cpl",       "reg",         "vbs",          "vbe",   "js",
    "jse",       "wsf",         "wsh",          "ps1",   "psm1",
    "appref-ms", "application", "jar",          "msc",   "settingcontent-ms",
    "sh",        "bash",        "py",           "pyw",   "pyz",
    "pl",        "rb",          "pif",          "scf",   "inf",
    "ws",        "wsc",         "sct",          "chm",   "rdp",
    "gadget",    "xll",         "wll",          "iqy",   "diagcab",
    "appx",      "msix",        "appinstaller", "theme", "themepack",
    "search-ms", "library-ms",  "ps1xml",       "psc1"};
// What runs on a Linux system besides those.
constexpr std::array<std::string_view, 9> kLinuxExecutableExtensions{
    "sh", "py", "pl", "rb", "run", "jar", "bash", "desktop", "appimage"};
constexpr std::string_view kDefaultPathext =
    ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
constexpr std::string_view kWslHost = "wsl.localhost";
// How much of a file is read to tell its content type.
constexpr std::size_t kSniffBytes = 4096;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool only_white(std::string_view text) {
    for (char c : text)
        if (!is_white(c)) return false;
    return true;
}

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (0xC2 0x80..0x9F in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0085 is the bytes C2 85 and is refused, while U+00A0, C2 A0, passes. A lone C2 at the
        // end is left alone, as there is no next byte to read.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_separator(char c, PathGrammar grammar) {
    return c == '/' || (grammar == PathGrammar::windows && c == '\\');
}

bool is_drive_path(std::string_view path) {
    // A path shorter than three bytes yields a NUL here, which is no letter, so the && below stops
    // before path[1] and path[2] are read.
    const auto letter = static_cast<unsigned char>(path.size() >= 3 ? path[0] : '\0');
    const bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return ascii_letter && path[1] == ':' && is_separator(path[2], PathGrammar::windows);
}

// Keeps empty parts, which the callers depend on to find doubled separators: "a//b" gives "a", ""
// and "b", and an empty text gives one empty part. The views point into `text`, so its storage
// must outlive them.
std::vector<std::string_view> split_components(std::string_view text, PathGrammar grammar) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i], grammar)) {
            parts.push_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    return parts;
}

// An empty component, or one of dots and blanks alone, names nothing a person could have meant.
bool component_allowed(std::string_view component) {
    if (component.empty()) return false;
    for (char c : component)
        if (c != '.' && c != ' ') return true;
    return false;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::string chat_path_failure_message(ChatPathFailure failure) {
    switch (failure) {
        case ChatPathFailure::empty:
            return "the path is empty";
        case ChatPathFailure::not_absolute:
            return "the path is not absolute";
        case ChatPathFailure::network_host:
            return "the path is on a network host; only WSL paths (\\\\wsl.localhost\\...) are "
                   "opened";
        case ChatPathFailure::whole_drive:
            return "the path is a whole drive; name a folder or file on it";
        case ChatPathFailure::parent_component:
            return "the path contains a .. component";
        case ChatPathFailure::character_not_allowed:
            return "the path contains a character that is not allowed";
        case ChatPathFailure::missing:
            return "the path does not exist";
        case ChatPathFailure::separator_on_file:
            return "the path ends in a separator but is not a folder";
    }
    return "the path is not allowed";
}

// The order decides which failure is reported when several apply. After the checks of the path's
// start, one trailing separator is taken off, and the later checks judge that shorter text, which
// is also what is returned.
std::expected<CheckedPathText, ChatPathFailure> check_chat_path_text(std::string_view path,
                                                                     PathGrammar grammar) {
    using F = ChatPathFailure;
    const bool windows = grammar == PathGrammar::windows;
    if (only_white(path)) return std::unexpected(F::empty);
    if (has_control_character(path)) return std::unexpected(F::character_not_allowed);

    // Backslashes only: "//wsl.localhost/x" is neither a drive path nor this, and fails as not
    // absolute.
    const bool unc = windows && path.starts_with("\\\\");
    if (windows) {
        if (path.size() < 3 || (!is_drive_path(path) && !unc))
            return std::unexpected(F::not_absolute);
        if (path.size() == 3 && is_drive_path(path)) return std::unexpected(F::whole_drive);
    } else {
        // Exactly one leading "/": "//" is left to the system to read as it likes.
        if (!path.starts_with('/') || path.starts_with("//"))
            return std::unexpected(F::not_absolute);
        if (path == "/") return std::unexpected(F::whole_drive);
    }

    // Only one separator comes off. "/a//" becomes "/a/", whose last component is empty and is
    // refused at the end. The text cannot be empty here, so back() is valid.
    CheckedPathText checked{.path = std::string(path), .trailing_separator = false};
    if (is_separator(checked.path.back(), grammar)) {
        checked.path.pop_back();
        checked.trailing_separator = true;
    }
    const std::string_view text = checked.path;
    // Comes before the general component test, which would refuse ".." too but report a different
    // failure. It also covers the host part of a UNC path, which `rest` leaves out.
    for (auto component : split_components(text, grammar))
        if (component == "..") return std::unexpected(F::parent_component);

    std::string_view rest;
    if (windows) {
        // A colon past the drive's names an alternate data stream; "\\?\" and "\\.\" are device
        // paths.
        if (text.find(':', unc ? 0 : 2) != std::string_view::npos)
            return std::unexpected(F::character_not_allowed);
        // Must precede the host test, or "\\?\x" would be reported as a network host named "?".
        if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\"))
            return std::unexpected(F::character_not_allowed);
        if (unc) {
            auto parts = split_components(text.substr(2), grammar);
            if (parts[0].empty()) return std::unexpected(F::not_absolute);
            if (!equals_ignoring_case(parts[0], kWslHost)) return std::unexpected(F::network_host);
            if (parts.size() < 2 || parts[1].empty()) return std::unexpected(F::not_absolute);
            // Skips the two backslashes, the host and the separator after it: 2 + 13 + 1 = 16, so
            // "\\wsl.localhost\Ubuntu\home" leaves "Ubuntu\home".
            rest = text.substr(2 + parts[0].size() + 1);
        } else {
            rest = text.substr(3);
        }
    } else {
        rest = text.substr(1);
    }
    // `rest` starts past the root, because the empty part before a leading separator would be
    // refused. This turns away "." and "..." as well as a doubled separator.
    for (auto component : split_components(rest, grammar))
        if (!component_allowed(component)) return std::unexpected(F::character_not_allowed);
    return checked;
}

// A value that is present but empty gives no entries and does not fall back to the default list.
// Blanks are trimmed before dots, so " .PY ;;.Foo" gives "py" and "foo".
std::vector<std::string> pathext_entries(std::optional<std::string_view> pathext) {
    std::string_view value = kDefaultPathext;
    if (pathext &&
        g_utf8_validate_len(pathext->data(), static_cast<gsize>(pathext->size()), nullptr))
        value = *pathext;
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from <= value.size()) {
        auto end = value.find(';', from);
        if (end == std::string_view::npos) end = value.size();
        std::string_view entry = value.substr(from, end - from);
        while (!entry.empty() && is_white(entry.front())) entry.remove_prefix(1);
        while (!entry.empty() && is_white(entry.back())) entry.remove_suffix(1);
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (!entry.empty()) entries.push_back(ascii_lower(entry));
        from = end + 1;
    }
    return entries;
}

bool has_executable_extension(std::string_view path, PathGrammar grammar,
                              const std::vector<std::string>& pathext, bool linux_files) {
    std::string_view name = path;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1], grammar)) {
            name = path.substr(i);
            break;
        }
    }
    // The file system drops trailing dots and blanks, so "x.CMD. ." is a cmd file.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    // The last dot counts: "a.txt.sh" gives "sh", and a name that is only ".sh" gives "sh" too. A
    // path ending in a separator has an empty name here and so no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = ascii_lower(name.substr(dot + 1));
    for (auto known : kExecutableExtensions)
        if (known == extension) return true;
    for (const auto& entry : pathext)
        if (entry == extension) return true;
    if (linux_files)
        for (auto known : kLinuxExecutableExtensions)
            if (known == extension) return true;
    return false;
}

bool is_executable_content_type(const std::string& content_type) {
    const char* type = content_type.c_str();
    if (!g_content_type_can_be_executable(type)) return false;
    // GIO counts every text type as one that can run (any text may be a script); a document
    // still opens in its editor, and only scripts and desktop entries stay in their folder.
    if (!g_content_type_is_a(type, "text/plain")) return true;
    return g_content_type_is_a(type, "application/x-shellscript") ||
           g_content_type_is_a(type, "application/x-desktop");
}

// Takes over `fd`: the destructor closes it, so the caller must not. `st` has to come from that
// same descriptor for the answers below to describe the held entry.
HeldChatPath::HeldChatPath(int fd, std::string path, const struct ::stat& st)
    : fd_(fd), path_(std::move(path)), st_(st) {}

// Leaves -1 behind, so the moved-from object closes nothing and the descriptor is closed once.
HeldChatPath::HeldChatPath(HeldChatPath&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), st_(other.st_) {}

HeldChatPath::~HeldChatPath() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeldChatPath::directory() const { return S_ISDIR(st_.st_mode); }
bool HeldChatPath::link() const { return S_ISLNK(st_.st_mode); }
bool HeldChatPath::regular() const { return S_ISREG(st_.st_mode); }
// Looks at owner, group and others alike, not at whether this user may run the file; mode 0654
// counts through the group's bit.
bool HeldChatPath::any_execute_bit() const {
    return (st_.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string HeldChatPath::content_type() const {
    // The held descriptor names the entry itself; opening it again through /proc reads that
    // same file, whatever the path names by now.
    std::array<unsigned char, kSniffBytes> head{};
    ssize_t got = 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // An O_PATH descriptor cannot be read from, so a second, readable one is needed. O_NONBLOCK
    // keeps the open from waiting and O_NOCTTY from taking a terminal, should the entry be no
    // regular file.
    if (int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        reader >= 0) {
        do got = ::read(reader, head.data(), head.size());
        while (got < 0 && errno == EINTR);
        ::close(reader);
    }
    // A file that cannot be opened or read, or is empty, counts as zero bytes, and the guess is
    // then given the name alone.
    const auto size = got > 0 ? static_cast<gsize>(got) : 0;
    gchar* guessed =
        g_content_type_guess(path_.c_str(), size > 0 ? head.data() : nullptr, size, nullptr);
    std::string type = guessed != nullptr ? guessed : "application/octet-stream";
    g_free(guessed);
    return type;
}

std::expected<HeldChatPath, ChatPathFailure> hold_chat_path(std::string_view path) {
    // Dropping the trailing separator matters for the open below: with it, "/a/link/" would lead
    // the system to the link's target in spite of O_NOFOLLOW.
    auto text = check_chat_path_text(path, PathGrammar::posix);
    if (!text) return std::unexpected(text.error());
    // The entry itself, never what a link names; every later decision reads this descriptor.
    const int fd = ::open(text->path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ChatPathFailure::missing);
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::unexpected(ChatPathFailure::missing);
    }
    // From here `held` owns the descriptor, and the returns below close it or hand it on; the
    // early return above had to close it by hand.
    HeldChatPath held(fd, std::move(text->path), st);
    // A link passes with a trailing separator, since it may name a folder; the plan shows the link
    // where it lies, whatever it names.
    if (text->trailing_separator && !held.directory() && !held.link())
        return std::unexpected(ChatPathFailure::separator_on_file);
    return held;
}

ChatPathPlan plan_chat_path_open(const HeldChatPath& held,
                                 const std::vector<std::string>& pathext) {
    // Starts as "show it", so an early return never launches a file. Device and inode travel with
    // the path so that the launch can tell whether it still names this entry.
    ChatPathPlan plan{.reveal = true,
                      .entry = {.path = held.path(),
                                .device = held.device(),
                                .inode = held.inode(),
                                .directory = held.directory(),
                                .content_type = {}}};
    if (held.directory()) {
        plan.reveal = false;
        return plan;
    }
    // A link, a device, a pipe or a socket is shown where it lies; so is a file that can run.
    if (!held.regular()) return plan;
    // These tests need only the name and the mode, so the file is read just when both find
    // nothing. The entry is known to be regular here, so content_type is not asked to open a pipe
    // or a device.
    if (has_executable_extension(held.path(), PathGrammar::posix, pathext, true) ||
        held.any_execute_bit())
        return plan;
    plan.entry.content_type = held.content_type();
    plan.reveal = is_executable_content_type(plan.entry.content_type);
    return plan;
}

namespace {

std::vector<std::string> process_pathext() {
    const char* value = std::getenv("PATHEXT");
    return pathext_entries(value != nullptr ? std::optional<std::string_view>(value)
                                            : std::nullopt);
}

}  // namespace

std::expected<bool, std::string> open_chat_path_job(std::string_view path) {
    // The descriptor stays open until the launch is over, so the entry's inode number cannot
    // pass to another file meanwhile and the identity check means what it says.
    auto held = hold_chat_path(path);
    if (!held) return std::unexpected(chat_path_failure_message(held.error()));
    const ChatPathPlan plan = plan_chat_path_open(*held, process_pathext());
    if (plan.reveal) {
        if (auto shown = appshell::reveal_in_folder(plan.entry.path); !shown)
            return std::unexpected(shown.error());
        return true;
    }
    if (auto opened = appshell::open_with_default(plan.entry); !opened)
        return std::unexpected(opened.error());
    return false;
}

// No plan is needed, as showing is the outcome whatever the entry is; holding it still refuses a
// bad or missing path before the desktop is asked.
std::expected<void, std::string> reveal_chat_path_job(std::string_view path) {
    auto held = hold_chat_path(path);
    if (!held) return std::unexpected(chat_path_failure_message(held.error()));
    return appshell::reveal_in_folder(held->path());
}

namespace {

// Reads `path` and runs `job` on the blocking pool, one task per call; a job that throws
// rejects with what it threw.
template <typename Job>
void run_path_job(appshell::Invocation& call, Job job) {
    auto path = read_arg<std::string>(call.args, call.command, "path");
    if (!path) return call.respond.reject(path.error());
    // The task gets its own responder, path and job, since it may run after this function has
    // returned and `call` is only a reference.
    spawn_blocking([respond = call.respond, path = std::move(*path), job] {
        try {
            job(respond, path);
        } catch (const std::exception& e) {
            respond.reject(std::string("could not open the path: ") + e.what());
        }
    });
}

}  // namespace

void open_chat_path_command(appshell::App&, appshell::Invocation& call) {
    run_path_job(call, [](const appshell::Responder& respond, const std::string& path) {
        auto revealed = open_chat_path_job(path);
        if (!revealed) return respond.reject(revealed.error());
        // Two answers are nested here: the expected tells success from failure, the bool inside
        // tells shown from opened. A false in it is therefore a success, with the entry opened.
        respond.resolve_json(encode_open_chat_path_outcome(*revealed));
    });
}

void reveal_chat_path_command(appshell::App&, appshell::Invocation& call) {
    run_path_job(call, [](const appshell::Responder& respond, const std::string& path) {
        auto shown = reveal_chat_path_job(path);
        if (!shown) return respond.reject(shown.error());
        respond.resolve(nullptr);
    });
}

}  // namespace tarvo::shell
