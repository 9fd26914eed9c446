/*
 * Starts a program in a session of its own, returns a handle that pins it, and can kill it or
 * collect its exit status. start_detached spawns first, then opens a pidfd and the /proc folder;
 * if either opening fails, it kills the child and gives it to reap_when_exited. terminate_process
 * signals through the pidfd, so a reused process number cannot redirect the kill. A successful
 * start does no reaping, so that remains a separate call.
 */
#include "os/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace tarvo::os {

std::expected<ProcessHandle, SystemError> start_detached(const DetachedStart& start) {
    if (!start.program.is_absolute() || start.output_fd < 0)
        return std::unexpected(system_error(EINVAL));
    std::vector<std::string> words{start.program.string()};
    words.insert(words.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    // The pointers refer into `words`, so it must be complete before this loop and unchanged until
    // the spawn returns.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, start.output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, start.output_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, start.working_dir.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed != 0) return std::unexpected(system_error(failed));
    ProcessHandle handle;
    handle.pid_ = static_cast<ProcessId>(pid);
    handle.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    const std::string folder = "/proc/" + std::to_string(pid);
    handle.proc_dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle.pidfd_ < 0 || handle.proc_dir_ < 0) {
        // The error is saved first, because kill may overwrite errno.
        const SystemError error = last_system_error();
        ::kill(pid, SIGKILL);
        reap_when_exited(handle.pid_);
        return std::unexpected(error);
    }
    return handle;
}

std::expected<void, SystemError> terminate_process(const ProcessHandle& process) {
    if (!process.valid()) return std::unexpected(system_error(EBADF));
    if (::syscall(SYS_pidfd_send_signal, process.pidfd(), SIGKILL, nullptr, 0) != 0)
        return std::unexpected(last_system_error());
    return {};
}

void reap_when_exited(ProcessId child) {
    std::thread([child] {
        // Only an interrupted wait is repeated; success or another error ends the thread. The exit
        // status is discarded.
        while (::waitpid(static_cast<pid_t>(child), nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace tarvo::os
