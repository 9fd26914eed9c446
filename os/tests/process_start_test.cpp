// A detached start: the program runs in a session of its own, from the given folder, with its
// output on the given descriptor and its input from the null device; it is held even once it
// has ended; terminating it through the handle ends it.
#include "os/process_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace tarvo::os;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tarvo-start-" + std::to_string(::getpid()));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ~TempFile() {
        ::close(fd);
        std::filesystem::remove(path);
    }
};

int wait_for(ProcessId pid) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(DetachedStart, RunsInItsOwnSessionFromItsFolderWithItsOutput) {
    TempFile out;
    auto child =
        start_detached(DetachedStart{.program = "/bin/sh",
                                     .args = {"-c",
                                              "pwd; [ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" "
                                              "] && echo own-session; cat; echo err >&2"},
                                     .working_dir = "/",
                                     .output_fd = out.fd});
    ASSERT_TRUE(child) << child.error().message;
    const int status = wait_for(child->id());
    ASSERT_TRUE(WIFEXITED(status));
    // Its input is the null device: `cat` ends at once.
    EXPECT_EQ(read_all(out.path), "/\nown-session\nerr\n");
}

TEST(DetachedStart, HoldsAnEndedChildAndEndsARunningOne) {
    TempFile out;
    auto quick = start_detached(
        DetachedStart{.program = "/bin/true", .args = {}, .working_dir = "/", .output_fd = out.fd});
    ASSERT_TRUE(quick);
    // Not reaped yet: the handle still names the child, which has ended.
    pollfd ended{quick->pidfd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, -1), 1);
    EXPECT_EQ(process_exited(*quick), true);
    wait_for(quick->id());

    auto slow = start_detached(DetachedStart{
        .program = "/bin/sleep", .args = {"30"}, .working_dir = "/", .output_fd = out.fd});
    ASSERT_TRUE(slow);
    EXPECT_EQ(process_exited(*slow), false);
    ASSERT_TRUE(terminate_process(*slow));
    const int status = wait_for(slow->id());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(DetachedStart, RefusesARelativeProgramAndAMissingOne) {
    TempFile out;
    EXPECT_FALSE(start_detached(
        DetachedStart{.program = "sh", .args = {}, .working_dir = "/", .output_fd = out.fd}));
    EXPECT_FALSE(start_detached(DetachedStart{
        .program = "/nonexistent/tarvod", .args = {}, .working_dir = "/", .output_fd = out.fd}));
}

}  // namespace
