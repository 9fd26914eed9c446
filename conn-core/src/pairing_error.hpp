#pragma once
// The one error type of the connection layer (store, trust, connect, peek, pairing,
// enrolment), its display texts and the failure kinds the page reads. Any thread.
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo::conn {

class PairingError {
public:
    // A system I/O failure, kept whole: its code decides the failure kind, and a code of
    // the TLS library's categories marks a failed handshake.
    struct Io {
        boost::system::error_code error;
        std::string text;  // what is displayed; the error's own message unless given
    };
    struct Tls {
        std::string text;
    };
    struct NameNotFound {
        std::string text;
    };
    struct PairRejected {
        std::uint16_t status = 0;
    };
    struct NotPreauthorized {};
    struct Unreachable {
        std::string text;
    };
    struct NoAnswer {
        std::string text;
    };
    struct InvalidTarget {
        std::string text;
    };
    struct CaMismatch {
        std::string expected;
        std::string got;
    };
    struct CaNotServed {};
    struct PairResponse {
        std::string text;
    };
    struct Certificate {
        std::string text;
    };
    struct Store {
        std::string text;
    };
    struct MachineNotFound {
        std::string text;
    };
    struct KeyGen {
        std::string text;
    };
    struct Timeout {
        std::string text;
    };

    using Value = std::variant<Io, Tls, NameNotFound, PairRejected, NotPreauthorized, Unreachable,
                               NoAnswer, InvalidTarget, CaMismatch, CaNotServed, PairResponse,
                               Certificate, Store, MachineNotFound, KeyGen, Timeout>;

    template <class V>
    requires std::is_constructible_v<Value, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, PairingError>)PairingError(V&& v)
        : value_(std::forward<V>(v)) {}  // NOLINT: implicit by design

    // An Io value from a system or Asio error code, displayed with the code's message.
    static PairingError io(const boost::system::error_code& error);
    static PairingError io(const boost::system::error_code& error, std::string text);
    static PairingError io(const std::error_code& error) {
        return io(boost::system::error_code(error));
    }

    const Value& value() const { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

private:
    Value value_;
};

// The eleven failure kinds, in their fixed order (the index is the kind's code).
enum class PairFailureKind : std::uint8_t {
    name_not_found,
    refused,
    timeout,
    unreachable,
    tls,
    certificate,
    ca_mismatch,
    ca_not_served,
    code_refused,
    invalid_address,
    unknown,
};

// The kind's word as the page reads it ("name_not_found", ...).
std::string_view pair_failure_kind_word(PairFailureKind kind);

// The display text; every place that shows or sends a PairingError as text uses it.
std::string format_pairing_error(const PairingError& error);
inline std::string pairing_error_text(const PairingError& error) {
    return format_pairing_error(error);
}

// The failure kind for the page; read from the error's variant and code, never its text.
PairFailureKind pairing_error_code(const PairingError& error);

// What pair_machine rejects with: the kind word and the message. A CA mismatch sends
// the fixed "CA fingerprint mismatch" so that the fingerprints never reach the page.
struct PairRejection {
    std::string kind;
    std::string message;
};
PairRejection pair_rejection(const PairingError& error);

// What enrol_machine rejects with: one of four bare codes, otherwise the display text.
std::string enrol_rejection(const PairingError& error);

// Diagnostic form: the variant's name and its payload.
std::string debug_string(const PairingError& error);
inline std::ostream& operator<<(std::ostream& os, const PairingError& error) {
    return os << debug_string(error);
}

// The name stored for a paired machine: the trimmed name when it is 1 to 64 characters
// with no control or invisible format character, otherwise the fallback.
std::string display_name_or(std::optional<std::string_view> name, std::string_view fallback);

}  // namespace tarvo::conn
