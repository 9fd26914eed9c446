#pragma once
// Random tokens for secrets handed to the page (gate tokens). Any thread.
#include <cstddef>
#include <expected>
#include <string>

namespace tarvo::conn {

// `bytes` bytes of the system's cryptographic random source as 2 * `bytes` lower-case hex
// digits, or "the system random source failed".
std::expected<std::string, std::string> random_hex_token(std::size_t bytes);

}  // namespace tarvo::conn
