#pragma once
// The failure of a file or volume operation: what kind of failure it is, one text a person can
// read, the operating system's own error when there was one, and optionally a typed value that
// travels inside the error and that a receiver takes back by its type. Callers decide on the
// kind and the payload, never on the text. Copyable; any thread.
#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/error.hpp"

namespace tarvo::os {

enum class IoErrorKind {
    not_found,
    permission_denied,
    already_exists,
    would_block,
    invalid_input,
    invalid_data,
    unsupported,
    other,
};

// The kind's name as it is written in debug texts: "not found", "invalid data", ...
std::string_view to_string(IoErrorKind kind);

// The kind of a system error code (errno here).
IoErrorKind io_error_kind_of(int code);

class IoError {
public:
    IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    // The system's failure, of the kind its code maps to, its text the system's message.
    static IoError from_system(SystemError error) {
        IoError e(io_error_kind_of(error.code), error.message);
        e.system_ = std::move(error);
        return e;
    }

    // An error whose payload is `payload`; its text is the caller's (by convention the
    // payload's own text).
    template <class T>
    static IoError with_payload(IoErrorKind kind, T payload, std::string text) {
        IoError e(kind, std::move(text));
        e.payload_ = std::move(payload);
        return e;
    }

    IoErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The operating system's error underneath, when the failure came from a system call.
    const std::optional<SystemError>& system() const { return system_; }

    // The payload when it is a T, else null.
    template <class T>
    const T* payload() const {
        return std::any_cast<T>(&payload_);
    }

    // The same failure told with another text: kind and system error are kept, a payload is
    // not (its text no longer is the error's).
    IoError rephrased(std::string text) const {
        IoError e(kind_, std::move(text));
        e.system_ = system_;
        return e;
    }

private:
    IoErrorKind kind_;
    std::string text_;
    std::optional<SystemError> system_;
    std::any payload_;
};

}  // namespace tarvo::os
