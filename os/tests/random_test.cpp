/*
 * Checks that random fills differ and that the folder lookups follow the environment. The folder
 * test changes process-wide variables between calls, so each lookup must read them afresh.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "os/folders.hpp"
#include "os/random.hpp"

TEST(Random, FillsDistinctBuffers) {
    std::array<std::byte, 32> a{}, b{};
    ASSERT_TRUE(tarvo::os::fill_random(a).has_value());
    ASSERT_TRUE(tarvo::os::fill_random(b).has_value());
    // Both buffers start as zeros, so a fill that wrote nothing would fail here.
    EXPECT_NE(a, b);
}

TEST(Folders, FollowXdgVariablesAndHome) {
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(tarvo::os::config_home().value(), "/tmp/cfg");
    // A relative value is not a base directory: fall back to HOME.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/x", 1);
    EXPECT_EQ(tarvo::os::config_home().value(), "/home/x/.config");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(tarvo::os::data_home().value(), "/home/x/.local/share");
    unsetenv("HOME");
    EXPECT_FALSE(tarvo::os::data_home().has_value());
}
