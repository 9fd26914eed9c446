#pragma once
// This computer's name for the command local_device_name. Any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell {

// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_environment(std::string_view name);

// COMPUTERNAME, else HOSTNAME, each when it is valid UTF-8 and non-empty after trimming
// white space, else the first line of the hostname file, trimmed, when that is valid UTF-8
// and non-empty, else "". Answers the trimmed text; never fails.
std::string local_device_name(const EnvironmentLookup& environment = process_environment,
                              const std::filesystem::path& hostname_file = "/etc/hostname");

}  // namespace tarvo::shell
