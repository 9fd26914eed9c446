#pragma once
// Starting a program that outlives its starter, and ending a held process. The program runs in
// a session of its own, from a chosen folder, with standard input from the null device and
// standard output and error on one given descriptor; no other descriptor of the caller is
// passed on (they are close-on-exec). Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "os/error.hpp"
#include "os/process_identity.hpp"

namespace tarvo::os {

struct DetachedStart {
    std::filesystem::path program;  // an absolute path; never looked up in PATH
    std::vector<std::string> args;  // after the program
    std::filesystem::path working_dir;
    int output_fd = -1;  // standard output and standard error
};

// The new process held, or the failure to create it. The handle holds the child even when it has
// already ended: an unreaped child keeps its id.
std::expected<ProcessHandle, SystemError> start_detached(const DetachedStart& start);

// Linux: SIGKILL through the held handle, so a reused process id is never hit.
std::expected<void, SystemError> terminate_process(const ProcessHandle& process);

// Collects the exit of a child of this process once it ends, on a thread of its own, so that an
// ended child leaves no entry behind. Only for children nobody else waits for.
void reap_when_exited(ProcessId child);

}  // namespace tarvo::os
