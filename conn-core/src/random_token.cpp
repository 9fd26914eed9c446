/*
 * Draws the requested number of bytes from the system's random source and hex-encodes them; a
 * failed draw returns no token.
 */
#include "random_token.hpp"

#include <vector>

#include "os/random.hpp"
#include "text.hpp"

namespace tarvo::conn {

std::expected<std::string, std::string> random_hex_token(std::size_t bytes) {
    std::vector<std::byte> raw(bytes, std::byte{0});
    if (!os::fill_random(raw))
        return std::unexpected(std::string("the system random source failed"));
    return hex_lower(raw);
}

}  // namespace tarvo::conn
