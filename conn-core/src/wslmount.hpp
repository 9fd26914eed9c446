#pragma once
// Mounting a Windows drive letter into a WSL distribution for the daemon's user:
// wsl.exe -d NAME -u root -e mount -t drvfs X: /mnt/x -o uid=U,gid=G, after the arguments are
// checked against the distribution list. The run is bounded at 60 seconds; at the limit its
// process group is killed and reaped. Pure checks and texts apart from the run; any thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::conn::wslmount {

inline constexpr std::chrono::seconds kMountLimit{60};
inline constexpr std::size_t kFailureTextLimit = 400;

struct MountRequest {
    std::string distro;
    std::string letter;
    std::string mount_point;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The first refusal of the checks, in order: the letter, the mount point, root, the name.
std::optional<std::string> check_mount_request(const MountRequest& request,
                                               const std::vector<std::string>& distributions);

// The twelve arguments of the mount after "wsl.exe".
std::vector<std::string> mount_arguments(const MountRequest& request);

// Why a mount failed: its standard error, else its standard output, NULs dropped, words joined
// with single spaces, at most 400 characters and "…".
std::string mount_failure_text(std::string_view standard_error, std::string_view standard_output);

// Nothing, or the refusal. `search_path`: the folders wsl.exe is looked up in (none: PATH).
boost::asio::awaitable<std::expected<void, std::string>> wsl_mount_drive(
    MountRequest request, std::chrono::steady_clock::duration limit = kMountLimit,
    std::optional<std::string> search_path = std::nullopt);

}  // namespace tarvo::conn::wslmount
