// The executable itself: an unknown "--tarvo-" switch exits with code 2, writes nothing and
// opens no window (it runs without a display here, so a window would fail loudly).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "test_paths.hpp"

namespace {

struct ProcessRun {
    int code = -1;
    std::string output;
};

ProcessRun run_tarvo(const std::string& args) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(TARVO_BINARY_DIR) +
                          "/shell/tarvo " + args + " 2>&1";
    ProcessRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) r.output += buf.data();
    int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(StartModeProcess, UnknownSwitchExitsTwoSilently) {
    for (const char* args : {"--tarvo-bogus", "--tarvo-", "--automation --tarvo-normal-start", "--tarvo-normal-start x"}) {
        ProcessRun r = run_tarvo(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_EQ(r.output, "") << args;
    }
}
