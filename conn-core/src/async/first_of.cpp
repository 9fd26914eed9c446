/*
 * Per-thread xorshift generator behind the random poll order of first_of.
 */
#include "async/first_of.hpp"

#include <cstdint>
#include <random>

namespace tarvo::conn::async {

bool coin_flip() {
    thread_local std::uint64_t state = [] {
        std::random_device rd;
        // Xorshift never leaves zero, so the seed is forced odd.
        return (std::uint64_t{rd()} << 32 | rd()) | 1;
    }();
    // xorshift64
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (state >> 32) & 1;
}

}  // namespace tarvo::conn::async
