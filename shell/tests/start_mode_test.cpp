#include <gtest/gtest.h>

#include "start_mode.hpp"

using tarvo::shell::classify_launch_args;
using tarvo::shell::LaunchMode;

TEST(StartMode, Classification) {
    struct Case {
        std::vector<std::string> args;
        LaunchMode mode;
    } cases[] = {
        {{}, LaunchMode::None},
        {{"--automation"}, LaunchMode::None},
        {{"--tarvo-normal-start"}, LaunchMode::NormalStart},
        {{"--tarvo-ordinary-update"}, LaunchMode::OrdinaryUpdate},
        {{"--tarvo-normal-start", "x"}, LaunchMode::UnknownSwitch},
        {{"x", "--tarvo-ordinary-update"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-"}, LaunchMode::UnknownSwitch},
        {{"--tarvo-bogus"}, LaunchMode::UnknownSwitch},
        {{"--TARVO-normal-start"}, LaunchMode::None},
        {{"--tarvo-Normal-Start"}, LaunchMode::UnknownSwitch},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_launch_args(c.args), c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(tarvo::shell::run_start_mode({"--tarvo-bogus"}), 2);
    EXPECT_EQ(tarvo::shell::run_start_mode({}), std::nullopt);
}
