#include "random_token.hpp"

#include <vector>

#include "os/random.hpp"

namespace tarvo::conn {

std::expected<std::string, std::string> random_hex_token(std::size_t bytes) {
    std::vector<std::byte> raw(bytes, std::byte{0});
    if (!os::fill_random(raw))
        return std::unexpected(std::string("the system random source failed"));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::byte b : raw) {
        auto v = std::to_integer<unsigned>(b);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0xf]);
    }
    return out;
}

}  // namespace tarvo::conn
