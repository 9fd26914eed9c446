#pragma once
// The WSL distributions of this computer, from "wsl.exe -l -q". Only where a wsl.exe is on PATH;
// any failure (none there, no start, a non-zero exit, no end within 10 seconds) is the empty
// list. Any thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::conn::localdaemon {

inline constexpr std::chrono::seconds kWslListLimit{10};

// wsl.exe's UTF-16 output (little-endian, big-endian after FE FF; a byte-order mark dropped) as
// names: one per line, white space trimmed, empty lines dropped.
std::vector<std::string> decode_wsl_list(std::string_view bytes);

// `search_path` as PATH writes it; none: this process's PATH.
boost::asio::awaitable<std::vector<std::string>> list_wsl_distributions(
    std::optional<std::string> search_path = std::nullopt,
    std::chrono::steady_clock::duration limit = kWslListLimit);

}  // namespace tarvo::conn::localdaemon
