#include "localdaemon/install_errors.hpp"

#include <utility>

namespace tarvo::conn::localdaemon {

NativeInstallError step_error(std::string step, std::string message, std::string detail) {
    return NativeInstallError{.step = std::move(step), .message = std::move(message), .detail = std::move(detail)};
}

std::string to_string(const NativeInstallError& error) {
    if (error.step != "unknown") {
        std::string text = "the daemon installer failed at the " + error.step + " step";
        if (!error.message.empty()) text += ": " + error.message;
        return text;
    }
    if (error.message.empty()) return "the daemon installer stopped before its first step and left no output";
    return "the daemon installer stopped before its first step: " + error.message;
}

NativeInstallError append_step_message(NativeInstallError error, std::string_view sentence) {
    if (error.message.empty()) {
        error.message = std::string(sentence);
    } else {
        error.message += "; ";
        error.message += sentence;
    }
    return error;
}

}  // namespace tarvo::conn::localdaemon
