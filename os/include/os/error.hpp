#pragma once
// A failure of an operating-system call: its code and the system's own message. Any thread.
#include <string>

namespace tarvo::os {

struct SystemError {
    int code = 0;          // errno here; a Windows error code on Windows
    std::string message;   // the system's text for the code, or a text of our own when code is 0
};

// The error of `code` with the system's message for it.
SystemError system_error(int code);
// The calling thread's last error (errno here).
SystemError last_system_error();

}  // namespace tarvo::os
