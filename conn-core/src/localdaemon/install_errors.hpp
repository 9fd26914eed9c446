#pragma once
// The install step error of the daemon installers: which step failed, one sentence, and the
// program output that explains it. Pure; any thread.
#include <string>
#include <string_view>

namespace tarvo::conn::localdaemon {

struct NativeInstallError {
    // "verify", "copy", "start", "startup", "stop", "running-daemon", a step the installer
    // script named, or "unknown" when the script named none.
    std::string step;
    std::string message;  // one sentence, possibly empty
    std::string detail;   // program output, at most its last 4,000 bytes, possibly empty
    bool operator==(const NativeInstallError&) const = default;
};

NativeInstallError step_error(std::string step, std::string message, std::string detail);

// The sentence a person sees. The detail is not part of it; it travels with the error for the
// caller that shows it.
std::string to_string(const NativeInstallError& error);

// The error with `sentence` added to its message: "{message}; {sentence}", or the sentence
// alone when the message is empty.
NativeInstallError append_step_message(NativeInstallError error, std::string_view sentence);

}  // namespace tarvo::conn::localdaemon
