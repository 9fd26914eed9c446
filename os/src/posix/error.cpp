#include "os/error.hpp"

#include <cerrno>
#include <cstring>

namespace tarvo::os {

SystemError system_error(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return SystemError{.code = code, .message = text};
}

SystemError last_system_error() { return system_error(errno); }

}  // namespace tarvo::os
