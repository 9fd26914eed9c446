/*
 * Runs a program without a shell, collects its output within size limits and stops it when its
 * time is up. run_program resolves the file, starts it with two pipes, then drains both pipes and
 * reaps the child under one time limit. A program that exits with a nonzero status is still a
 * result, with the status in ProgramOutput; a ProgramFailure means it was not found, not started
 * or timed out.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>

#include "async/time_limit.hpp"

extern char** environ;

namespace tarvo::conn {
namespace {

namespace asio = boost::asio;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Closes the ends it still holds; setting an end to -1 gives it away.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// A session (and so a process group) of its own: no terminal, and it can be stopped whole.
std::optional<Child> start_program(const std::string& file, const std::vector<std::string>& args) {
    Pipe out, err;
    int fds[2];
    // Close-on-exec keeps the pipe ends themselves out of the program. The copies made by dup2
    // below do not carry the flag, so it gets only descriptors 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    out.read = fds[0], out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    err.read = fds[0], err.write = fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // A signal mask and ignored signals would otherwise be inherited from this process. The
    // program starts with nothing blocked and default handling, which takes effect only through
    // the flags set below.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow from `file` and `args`, which outlive the spawn call, and the list must
    // end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (started != 0) return std::nullopt;
    // The read ends pass to the caller. The write ends close on return, without which the readers
    // would never see the end of the output.
    Child child{pid, out.read, err.read};
    out.read = -1;
    err.read = -1;
    return child;
}

// Reads a pipe to its end, keeping at most `limit` bytes; answers whether it all fit.
asio::awaitable<bool> drain(asio::posix::stream_descriptor& pipe, std::string& into, std::size_t limit) {
    std::array<char, 16384> buffer{};
    bool fit = true;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), tuple_awaitable);
        // A block that would pass the limit is dropped whole, and nothing is kept after it. With a
        // limit of 20000 and two blocks of 16384, the first is kept and the second makes 32768, so
        // 16384 bytes remain. Reading still goes on, so the program does not block on a full pipe.
        if (into.size() + n > limit) {
            fit = false;
        } else if (fit) {
            into.append(buffer.data(), n);
        }
        if (ec) co_return fit;
    }
}

// Waits for the child to exit (it has closed its outputs by now, or soon will).
asio::awaitable<int> reap(pid_t pid) {
    // Polls every 10 milliseconds without blocking the thread. The answer is -1 when the child did
    // not exit normally or cannot be waited for.
    asio::steady_timer poll(co_await asio::this_coro::executor);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) co_return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) co_return -1;
        poll.expires_after(std::chrono::milliseconds(10));
        co_await poll.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<ProgramOutput> collect(const Child& child, std::size_t max_out, std::size_t max_err) {
    auto ex = co_await asio::this_coro::executor;
    // The descriptors take ownership of the pipe ends and close them when this coroutine ends or
    // is destroyed.
    asio::posix::stream_descriptor out(ex, child.out);
    asio::posix::stream_descriptor err(ex, child.err);
    ProgramOutput output;
    // Both at once: a program that fills one pipe must not stall on the other.
    using namespace asio::experimental::awaitable_operators;
    // Finishes only when every holder of the write ends has closed them, so a process left behind
    // by the program can keep this waiting until the time limit.
    const auto [out_fit, err_fit] =
        co_await (drain(out, output.out, max_out) && drain(err, output.err, max_err));
    output.out_fit = out_fit;
    output.err_fit = err_fit;
    output.status = co_await reap(child.pid);
    co_return output;
}

}  // namespace

// A name with a slash is returned unchecked. Otherwise an empty entry stands for the current
// folder: "/usr/bin::/bin" tries /usr/bin, "." and /bin in that order.
std::optional<std::string> find_program(const std::string& program, const std::string& path) {
    if (program.find('/') != std::string::npos) return program;
    std::size_t at = 0;
    for (;;) {
        const auto colon = path.find(':', at);
        std::string folder = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        // The regular-file test is needed because a folder can pass the X_OK check too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) return std::nullopt;
        at = colon + 1;
    }
}

asio::awaitable<std::expected<ProgramOutput, ProgramFailure>> run_program(ProgramRun run) {
    std::string path;
    if (run.search_path) {
        path = *run.search_path;
    } else if (const char* env = std::getenv("PATH")) {
        path = env;
    }
    const auto file = find_program(run.program, path);
    if (!file) co_return std::unexpected(ProgramFailure::not_found);
    const auto child = start_program(*file, run.args);
    if (!child) co_return std::unexpected(ProgramFailure::not_started);
    auto done = co_await async::with_time_limit(collect(*child, run.max_out, run.max_err), run.limit);
    // The child leads its own process group, so the negative pid kills it together with the
    // processes still in that group. The blocking wait afterwards collects its status, so that no
    // zombie remains.
    if (!done) {
        ::kill(-child->pid, SIGKILL);
        int status = 0;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        co_return std::unexpected(ProgramFailure::timed_out);
    }
    co_return std::move(*done);
}

}  // namespace tarvo::conn
