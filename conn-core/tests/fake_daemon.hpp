#pragma once
// Real processes for the daemon identity tests: the stand-in daemon started as a chosen user
// from a daemon folder of the test's own, and work run in a child process as another user.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_paths.hpp"

namespace tarvo::conn::testing {

// Users the tests run processes as when they run as root: the inspecting side, and another
// ordinary account.
inline constexpr uid_t kInspectingUser = 47101;
inline constexpr uid_t kOtherUser = 47102;

inline bool running_as_root() { return ::geteuid() == 0; }

// Drops the calling process to `user` (its group the same number) for good.
inline bool become_user(uid_t user) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// Copies the stand-in daemon to `path`, executable by every user, folders included.
inline void install_fake_daemon(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::create_directories(path.parent_path());
    for (fs::path p = path.parent_path(); p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
        if (p == fs::temp_directory_path()) break;
        fs::permissions(p, fs::perms(0755));
    }
    fs::copy_file(TARVO_FAKE_DAEMON, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
}

// The stand-in daemon running from `program` with `args`, as `user` (none: as this process's
// user); it is killed and reaped when this goes.
class FakeDaemon {
public:
    FakeDaemon(const std::filesystem::path& program, std::vector<std::string> args, std::optional<uid_t> user) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            if (user && !become_user(*user)) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // It prints its port once it listens: waiting for that line waits for the listener.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    ~FakeDaemon() {
        kill();
        reap();
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    pid_t pid() const { return pid_; }
    // 0 when it did not come up.
    std::uint16_t port() const { return port_; }

    void kill() {
        if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
    }
    void reap() {
        if (pid_ <= 0 || reaped_) return;
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
};

// Runs `work` in a child process, as `user` when given, and answers the text it answered.
inline std::string in_child(std::optional<uid_t> user, const std::function<std::string()>& work) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string answer = user && !become_user(*user) ? std::string("could not become the user") : work();
        const char* p = answer.data();
        std::size_t left = answer.size();
        while (left > 0) {
            ssize_t n = ::write(out[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    // Bounded below the test runner's own limit, so that a child that never answers fails its
    // test with a line saying so instead of running into the runner's timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string answer;
    char buffer[4096];
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) continue;
        if (polled < 0) break;
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (late) ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (late) return "the forked child gave no answer within 90 s (" + answer + ")";
    return answer;
}

}  // namespace tarvo::conn::testing
