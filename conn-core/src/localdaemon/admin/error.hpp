#pragma once
// The errors of the administrator channel and the texts the page sees for them. Pure; any
// thread.
#include <cstdint>
#include <string>

namespace tarvo::conn::localdaemon::admin {

enum class AdminErrorKind : std::uint8_t {
    unavailable,
    identity_lost,
    cooling_down,
    closed,
    pipe_busy,
    invalid_frame,
    io,
};

struct AdminError {
    AdminErrorKind kind = AdminErrorKind::closed;
    std::string detail;  // io only: the operating system's or the stream's own text
    bool operator==(const AdminError&) const = default;
};

inline AdminError admin_error(AdminErrorKind kind) { return AdminError{kind, {}}; }
inline AdminError admin_io_error(std::string detail) {
    return AdminError{AdminErrorKind::io, std::move(detail)};
}

// The text a command answers for the error.
std::string admin_error_text(const AdminError& error);

}  // namespace tarvo::conn::localdaemon::admin
