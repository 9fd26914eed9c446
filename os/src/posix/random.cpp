/*
 * Fills a caller's buffer from the kernel's random source, or reports why it could not.
 */
#include "os/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tarvo::os {

std::expected<void, std::string> fill_random(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // One call may return fewer bytes than asked, so the next continues at `done`.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("the system random source failed: ") +
                                   std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tarvo::os
