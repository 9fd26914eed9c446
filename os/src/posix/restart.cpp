/*
 * Finds the path of the running program and starts a program with given arguments, which together
 * let a process start itself again. current_executable follows /proc/self/exe and checks that the
 * path still names a regular file it may execute. start_process then spawns with clean signal
 * handling and no descriptors beyond the standard three, and returns the process number without
 * waiting. Reaping that child is left to the caller.
 */
#include "os/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvo::os {

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("its executable cannot be found: " + ec.message());
    // A file that was replaced (an update) is shown with this mark; its path names the new one.
    constexpr std::string_view replaced = " (deleted)";
    std::string text = path.string();
    // For example, "/opt/tarvod (deleted)" becomes "/opt/tarvod", and the stat below then decides
    // whether a new file stands there.
    if (text.ends_with(replaced)) path = text.substr(0, text.size() - replaced.size());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected("its executable " + path.string() +
                               " is gone: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return std::unexpected("its executable " + path.string() + " is not an executable file");
    }
    return path;
}

std::expected<int, std::string> start_process(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    argv_text.push_back(executable.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv borrows the strings' buffers, so argv_text must not change after this loop.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard streams go along.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A fresh start: no blocked signals, every signal back to its default handling.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so the message is made from
    // rc.
    if (rc != 0) return std::unexpected(executable.string() + ": " + std::strerror(rc));
    return static_cast<int>(pid);
}

}  // namespace tarvo::os
