#pragma once
// The executable's window-less modes, decided from the command line before anything of the
// window shell exists.
#include <optional>
#include <string>
#include <vector>

namespace tarvo::shell {

enum class LaunchMode { None, NormalStart, OrdinaryUpdate, UnknownSwitch };

// Only a single argument selects a mode; any other argument of the form "--tarvo-..." is an
// unknown switch.
LaunchMode classify_launch_args(const std::vector<std::string>& args);

// Answers the exit code when the command line selects a mode (which then has run), or
// nothing when the window opens.
std::optional<int> run_start_mode(const std::vector<std::string>& args);

}  // namespace tarvo::shell
