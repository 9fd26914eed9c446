#pragma once
// The front end packed at build time (the blob of `serialize_pack`), in static storage.
#include <cstddef>
#include <span>

namespace tarvo::shell {

std::span<const std::byte> embedded_web_assets();

}  // namespace tarvo::shell
