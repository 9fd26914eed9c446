#pragma once
// Paths that an agent names in its replies, opened or shown in their folder on this computer.
// The page only sends paths a daemon confirmed, but nothing here relies on that: every path is
// checked again as text and then on the file system, and a program, a script or a link is only
// ever shown in its folder, never run.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/plugins.hpp"

namespace tarvo::shell {

// How a path is read: Windows paths (a drive or the WSL share) or this computer's own.
enum class PathGrammar { windows, posix };

enum class ChatPathFailure {
    empty,
    not_absolute,
    network_host,
    whole_drive,
    parent_component,
    character_not_allowed,
    missing,
    separator_on_file,
};
std::string chat_path_failure_message(ChatPathFailure failure);

// A path that passed the checks that need no file system: the path without its trailing
// separator, and whether it had one.
struct CheckedPathText {
    std::string path;
    bool trailing_separator = false;
};
// The checks of a path as text, in order. Pure.
std::expected<CheckedPathText, ChatPathFailure> check_chat_path_text(std::string_view path,
                                                                     PathGrammar grammar);

// The entries of a PATHEXT value (split at ";", trimmed, leading dots dropped, lower-cased), or
// of the default list when the value is absent or not UTF-8 text. Pure.
std::vector<std::string> pathext_entries(std::optional<std::string_view> pathext);

// Whether the last component's extension marks a program: the fixed list, the PATHEXT entries,
// and for files of a Linux system (`linux_files`) the Linux ones. Trailing dots and blanks of
// the name do not count. Pure.
bool has_executable_extension(std::string_view path, PathGrammar grammar,
                              const std::vector<std::string>& pathext, bool linux_files);

// Whether a content type names something that runs: a program, or a text type that is a shell
// script or a desktop entry. A text document is not one, though GIO would run it as a script.
bool is_executable_content_type(const std::string& content_type);

// An entry held by one descriptor opened on the path itself (O_PATH | O_NOFOLLOW), so that
// everything decided about it is decided about the same entry.
class HeldChatPath {
public:
    HeldChatPath(int fd, std::string path, const struct ::stat& st);
    HeldChatPath(HeldChatPath&& other) noexcept;
    HeldChatPath& operator=(HeldChatPath&&) = delete;
    ~HeldChatPath();
    const std::string& path() const { return path_; }
    bool directory() const;
    bool link() const;
    bool regular() const;
    bool any_execute_bit() const;
    std::uint64_t device() const { return static_cast<std::uint64_t>(st_.st_dev); }
    std::uint64_t inode() const { return static_cast<std::uint64_t>(st_.st_ino); }
    // The content type of a regular file, from its name and its first bytes read through the
    // held descriptor.
    std::string content_type() const;

private:
    int fd_;
    std::string path_;
    struct ::stat st_;
};

// Checks a path of this computer and holds it: the text checks, then the entry itself (a
// missing one, or a trailing separator on something that is not a folder, fails). Blocks.
std::expected<HeldChatPath, ChatPathFailure> hold_chat_path(std::string_view path);

// What opening a held entry does: show it in its folder, or open it (a folder in the file
// manager, a file with the default application of its type).
struct ChatPathPlan {
    bool reveal = false;
    appshell::CheckedEntry entry;
};
ChatPathPlan plan_chat_path_open(const HeldChatPath& held, const std::vector<std::string>& pathext);

// The commands' jobs, run on the blocking pool. `open_chat_path_job` answers whether the path
// was only shown in its folder.
std::expected<bool, std::string> open_chat_path_job(std::string_view path);
std::expected<void, std::string> reveal_chat_path_job(std::string_view path);

// The commands: read `path`, then do the job as one task of the blocking pool.
void open_chat_path_command(appshell::App& app, appshell::Invocation& call);
void reveal_chat_path_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
