/*
 * Maps each administrator channel error to a fixed sentence for display; only an `io` error
 * carries its own detail into the text.
 */
#include "localdaemon/admin/error.hpp"

namespace tarvo::conn::localdaemon::admin {

std::string admin_error_text(const AdminError& error) {
    // There is no default case, so compilers can warn when a new kind lacks a text.
    switch (error.kind) {
        case AdminErrorKind::unavailable:
            return "Administrator transport is unavailable until native authorization and "
                   "installed provenance are "
                   "verified";
        case AdminErrorKind::identity_lost:
            return "Native administrator process identity or authorization was lost";
        case AdminErrorKind::cooling_down:
            return "Native administrator confirmation is cooling down; try again later";
        case AdminErrorKind::closed:
            return "Native administrator connection closed";
        case AdminErrorKind::pipe_busy:
            return "Native administrator pipe remained busy or unavailable";
        case AdminErrorKind::invalid_frame:
            return "Invalid native administrator control frame";
        case AdminErrorKind::io:
            return "Native administrator transport: " + error.detail;
    }
    // Reached only by a value outside the enumerators; it gets the same text as `closed`.
    return "Native administrator connection closed";
}

}  // namespace tarvo::conn::localdaemon::admin
