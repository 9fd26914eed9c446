#pragma once
// The client end of an administrator channel, opened by its name. Any thread.
//
// Linux: a channel is a Unix stream socket in the abstract namespace. Anyone may bind such a
// name, so the server is proved by the process id the kernel records for the listening socket
// (SO_PEERCRED), not by the name.
#include <expected>
#include <string_view>

#include "os/error.hpp"
#include "os/process_identity.hpp"

namespace tarvo::os {

// Connects to the channel `name`, non-blocking, and answers the connected descriptor (the
// caller owns it). ECONNREFUSED and ENOENT mean nobody serves the name, EAGAIN that every
// instance is busy; the caller tells these apart by the error's code.
std::expected<int, SystemError> open_admin_pipe(std::string_view name);

// The process id of the server of a connected channel.
std::expected<ProcessId, SystemError> admin_pipe_server_process_id(int fd);

}  // namespace tarvo::os
