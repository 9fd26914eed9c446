/*
 * Starts real programs through start_process and checks what reaches them. The shell child writes
 * its arguments, one environment variable and its open descriptors to a file, which the test reads
 * once the child has ended. A program that cannot be run must come back as an error text, not as a
 * process id.
 */
#include "os/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

TEST(Restart, TheCurrentExecutableIsThisTestProgram) {
    auto executable = tarvo::os::current_executable();
    ASSERT_TRUE(executable) << executable.error();
    EXPECT_EQ(*executable, fs::canonical("/proc/self/exe"));
}

// The new process gets the arguments and the environment, and no open file but the standard
// streams: a descriptor this process holds (here without close-on-exec) is not passed on.
TEST(Restart, ANewProcessGetsTheArgumentsAndNoneOfTheOpenFiles) {
    std::string pattern = (fs::temp_directory_path() / "tarvo-restart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path out = folder / "out";
    // Numbered apart from what the child opens itself; no O_CLOEXEC.
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(opened, 0);
    // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off on the copy,
    // so only start_process itself can keep it from the child.
    const int held = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(held, 100);
    ::setenv("TARVO_RESTART_TEST", "passed on", 1);
    // No argument follows "first arg", so $1 is empty and the first line reads "first arg||passed
    // on".
    const std::string script = "echo \"$0|$1|$TARVO_RESTART_TEST\" > '" + out.string() +
                               "'; ls /proc/self/fd >> '" + out.string() + "'";
    auto pid = tarvo::os::start_process("/bin/sh", {"-c", script, "first arg"});
    ASSERT_TRUE(pid) << pid.error();
    int status = 0;
    // Waiting for the child also ensures that its output file is complete before it is read.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(held);

    std::ifstream in(out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "first arg||passed on") << "$0 is the first argument after -c's script";
    std::set<int> descriptors;
    // The first line is already consumed, so what remains is one descriptor number per line from
    // ls.
    for (std::string line; std::getline(in, line);) descriptors.insert(std::stoi(line));
    EXPECT_FALSE(descriptors.contains(held)) << "an open file went along";
    EXPECT_LE(descriptors.size(), 4u) << "0, 1, 2 and the one ls reads the folder with";
    fs::remove_all(folder);
}

TEST(Restart, AnExecutableThatIsNotThereCannotBeStarted) {
    auto pid = tarvo::os::start_process("/nonexistent/tarvo", {});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "/nonexistent/tarvo: No such file or directory");
}
