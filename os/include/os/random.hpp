#pragma once
// System random source. Any thread.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace tarvo::os {

// Fills `out` from the operating system's cryptographic random source.
std::expected<void, std::string> fill_random(std::span<std::byte> out);

}  // namespace tarvo::os
