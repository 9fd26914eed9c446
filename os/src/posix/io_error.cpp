/*
 * Turns errno codes into a small set of error kinds and gives each kind a fixed English text. The
 * two switches are independent: no errno maps to invalid_data here, yet it has a text.
 */
#include "os/io_error.hpp"

#include <cerrno>

namespace tarvo::os {

std::string_view to_string(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::not_found:
            return "not found";
        case IoErrorKind::permission_denied:
            return "permission denied";
        case IoErrorKind::already_exists:
            return "already exists";
        case IoErrorKind::would_block:
            return "would block";
        case IoErrorKind::invalid_input:
            return "invalid input";
        case IoErrorKind::invalid_data:
            return "invalid data";
        case IoErrorKind::unsupported:
            return "unsupported";
        // Leaves the switch to share the final return, which a value outside the enumerators also
        // reaches.
        case IoErrorKind::other:
            break;
    }
    return "other";
}

IoErrorKind io_error_kind_of(int code) {
    switch (code) {
        case ENOENT:
            return IoErrorKind::not_found;
        case EACCES:
        case EPERM:
            return IoErrorKind::permission_denied;
        case EEXIST:
            return IoErrorKind::already_exists;
        // On Linux EAGAIN has the same value, so it lands here too.
        case EWOULDBLOCK:
            return IoErrorKind::would_block;
        case EINVAL:
            return IoErrorKind::invalid_input;
        case EOPNOTSUPP:
            return IoErrorKind::unsupported;
        default:
            return IoErrorKind::other;
    }
}

}  // namespace tarvo::os
