/*
 * Turns a PairingError into the forms its readers need: a display sentence, a failure kind with
 * its word, the two rejection replies and a diagnostic string. Each of these starts from the
 * variant held in the error, and an Io value is classified further by its error code, so rewording
 * a text never changes a kind. The kind comes from pairing_error_code, and pair_rejection pairs
 * its word with the display text. Cleaning up a machine's display name is a separate job at the
 * end. Nothing here keeps mutable state between calls.
 */
#include "pairing_error.hpp"

#include <array>
#include <boost/asio/ssl/error.hpp>
#include <vector>

#include "text.hpp"

namespace tarvo::conn {
namespace {

// Inherits the call operators of all the lambdas given, so std::visit picks the handler by
// overload resolution. A visitor without a generic lambda stops compiling when the variant gains
// an alternative it does not handle.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// TLS failures arrive in two categories, one for the errors of the SSL library and one for those
// of Asio's TLS stream, such as a truncated stream. Both have to be checked.
bool wraps_tls_error(const boost::system::error_code& error) {
    const auto& category = error.category();
    return category == boost::asio::error::get_ssl_category() ||
           category == boost::asio::ssl::error::get_stream_category();
}

PairFailureKind io_kind(const boost::system::error_code& error) {
    // The category is decided before any condition is compared, so every code of a TLS category
    // becomes tls whatever its number.
    if (wraps_tls_error(error)) return PairFailureKind::tls;
    // As a standard code, a system or Asio error and a wrapped standard error compare
    // alike with the portable conditions.
    const std::error_code code = error;
    if (code == std::errc::connection_refused) return PairFailureKind::refused;
    if (code == std::errc::host_unreachable || code == std::errc::network_unreachable) {
        return PairFailureKind::unreachable;
    }
    if (code == std::errc::timed_out) return PairFailureKind::timeout;
    return PairFailureKind::unknown;
}

// Both ends of a range are included, and a single code point is written with first equal to last.
// For example, 0x200D lies within 0x200B to 0x200F and is refused, while 0x20 falls between 0x1F
// and 0x7F and passes.
bool is_refused_in_name(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range refused[] = {
        {0x00, 0x1F},       {0x7F, 0x9F},     {0xAD, 0xAD},     {0x600, 0x605},
        {0x61C, 0x61C},     {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x2029}, {0x202A, 0x202E}, {0x2060, 0x2064},
        {0x2066, 0x206F},   {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& r : refused) {
        if (c >= r.first && c <= r.last) return true;
    }
    return false;
}

}  // namespace

PairingError PairingError::io(const boost::system::error_code& error) {
    return io(error, error.message());
}

PairingError PairingError::io(const boost::system::error_code& error, std::string text) {
    return PairingError(Io{error, std::move(text)});
}

// The kind's number is the index, so the words must stay in the order of the enumerators. When a
// kind is added, both the list and its size of 11 must grow; at() throws std::out_of_range for an
// index past the end.
std::string_view pair_failure_kind_word(PairFailureKind kind) {
    static constexpr std::array<std::string_view, 11> words{
        "name_not_found", "refused",     "timeout",       "unreachable",  "tls",
        "certificate",    "ca_mismatch", "ca_not_served", "code_refused", "invalid_address",
        "unknown",
    };
    return words.at(static_cast<std::size_t>(kind));
}

// std::visit needs one return type from all handlers, which is why the fixed sentences are wrapped
// in std::string. There is no catch-all, so a new alternative has to be given its sentence here
// before the code compiles.
std::string format_pairing_error(const PairingError& error) {
    using E = PairingError;
    return std::visit(
        Overloaded{
            [](const E::Io& e) { return "io error: " + e.text; },
            [](const E::Tls& e) { return "tls error: " + e.text; },
            [](const E::NameNotFound& e) { return "could not find the host " + e.text; },
            [](const E::PairRejected& e) {
                return "pairing rejected by the daemon (HTTP " + std::to_string(e.status) + ")";
            },
            [](const E::NotPreauthorized&) {
                return std::string(
                    "this machine has not preauthorized this device's enrolment key");
            },
            [](const E::Unreachable& e) { return "the machine could not be reached: " + e.text; },
            [](const E::NoAnswer& e) {
                return "the machine did not answer the request: " + e.text;
            },
            [](const E::InvalidTarget& e) { return "invalid address: " + e.text; },
            [](const E::CaMismatch& e) {
                return "the machine does not present the pinned CA (expected " + e.expected +
                       ", got " + e.got + ")";
            },
            [](const E::CaNotServed&) {
                return std::string(
                    "the machine serves no CA to check the pairing link's fingerprint against");
            },
            [](const E::PairResponse& e) { return "invalid pairing response: " + e.text; },
            [](const E::Certificate& e) { return "certificate error: " + e.text; },
            [](const E::Store& e) { return "machine store error: " + e.text; },
            [](const E::MachineNotFound& e) { return "no such machine: " + e.text; },
            [](const E::KeyGen& e) { return "key generation failed: " + e.text; },
            [](const E::Timeout& e) { return "timed out: " + e.text; },
        },
        error.value());
}

// The last handler is generic and catches the alternatives not listed, such as Store, KeyGen or
// NoAnswer, as unknown. An exact match wins over it, but a new alternative lands there silently
// unless it gets a line of its own. For PairRejected the HTTP status decides: 403 gives
// code_refused, 500 gives unknown.
PairFailureKind pairing_error_code(const PairingError& error) {
    using E = PairingError;
    using K = PairFailureKind;
    return std::visit(
        Overloaded{
            [](const E::Io& e) { return io_kind(e.error); },
            [](const E::Tls&) { return K::tls; },
            [](const E::NameNotFound&) { return K::name_not_found; },
            [](const E::PairRejected& e) { return e.status == 403 ? K::code_refused : K::unknown; },
            [](const E::Unreachable&) { return K::unreachable; },
            [](const E::InvalidTarget&) { return K::invalid_address; },
            [](const E::CaMismatch&) { return K::ca_mismatch; },
            [](const E::CaNotServed&) { return K::ca_not_served; },
            [](const E::Certificate&) { return K::certificate; },
            [](const E::Timeout&) { return K::timeout; },
            [](const auto&) { return K::unknown; },
        },
        error.value());
}

// Only the CaMismatch alternative yields the ca_mismatch kind, so testing the kind is enough to
// keep its expected and got strings out of the message.
PairRejection pair_rejection(const PairingError& error) {
    const auto kind = pairing_error_code(error);
    std::string message = kind == PairFailureKind::ca_mismatch
                              ? std::string("CA fingerprint mismatch")
                              : format_pairing_error(error);
    return {std::string(pair_failure_kind_word(kind)), std::move(message)};
}

// Tests the alternative itself, not the failure kind. An Io value whose code is host_unreachable
// therefore goes out as its "io error: ..." text, although pairing_error_code calls it
// unreachable.
std::string enrol_rejection(const PairingError& error) {
    if (error.is<PairingError::NotPreauthorized>()) return "not_preauthorized";
    if (error.is<PairingError::Unreachable>()) return "unreachable";
    if (error.is<PairingError::NoAnswer>()) return "no_answer";
    if (error.is<PairingError::CaMismatch>()) return "ca_mismatch";
    return format_pairing_error(error);
}

// Adds what the display text leaves out: an Io value shows its category and number, as in
// Io(system:111, "..."). It also prints both strings of a CaMismatch, which pair_rejection
// withholds from its message.
std::string debug_string(const PairingError& error) {
    using E = PairingError;
    const auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    return std::visit(
        Overloaded{
            [&](const E::Io& e) {
                return "Io(" + std::string(e.error.category().name()) + ":" +
                       std::to_string(e.error.value()) + ", " + quoted(e.text) + ")";
            },
            [&](const E::Tls& e) { return "Tls(" + quoted(e.text) + ")"; },
            [&](const E::NameNotFound& e) { return "NameNotFound(" + quoted(e.text) + ")"; },
            [&](const E::PairRejected& e) {
                return "PairRejected(" + std::to_string(e.status) + ")";
            },
            [&](const E::NotPreauthorized&) { return std::string("NotPreauthorized"); },
            [&](const E::Unreachable& e) { return "Unreachable(" + quoted(e.text) + ")"; },
            [&](const E::NoAnswer& e) { return "NoAnswer(" + quoted(e.text) + ")"; },
            [&](const E::InvalidTarget& e) { return "InvalidTarget(" + quoted(e.text) + ")"; },
            [&](const E::CaMismatch& e) {
                return "CaMismatch { expected: " + quoted(e.expected) + ", got: " + quoted(e.got) +
                       " }";
            },
            [&](const E::CaNotServed&) { return std::string("CaNotServed"); },
            [&](const E::PairResponse& e) { return "PairResponse(" + quoted(e.text) + ")"; },
            [&](const E::Certificate& e) { return "Certificate(" + quoted(e.text) + ")"; },
            [&](const E::Store& e) { return "Store(" + quoted(e.text) + ")"; },
            [&](const E::MachineNotFound& e) { return "MachineNotFound(" + quoted(e.text) + ")"; },
            [&](const E::KeyGen& e) { return "KeyGen(" + quoted(e.text) + ")"; },
            [&](const E::Timeout& e) { return "Timeout(" + quoted(e.text) + ")"; },
        },
        error.value());
}

// Works on code points to trim, measure and check the name, then copies the matching bytes of the
// original. A missing name is treated as an empty one and ends in the fallback, as does a name
// that does not decode.
std::string display_name_or(std::optional<std::string_view> name, std::string_view fallback) {
    const auto decoded = decode_utf8(name.value_or(std::string_view{}));
    if (!decoded) return std::string(fallback);
    std::size_t first = 0;
    std::size_t last = decoded->size();
    while (first < last && is_unicode_space((*decoded)[first])) ++first;
    while (last > first && is_unicode_space((*decoded)[last - 1])) --last;
    // The limit counts code points after trimming, not bytes: 64 characters of four bytes each
    // pass with 256 bytes.
    const std::size_t count = last - first;
    if (count == 0 || count > 64) return std::string(fallback);
    // Only what remains after trimming is checked, so a refused character that was trimmed off as
    // space does not reject the name, while the same one inside does.
    for (std::size_t i = first; i < last; ++i) {
        if (is_refused_in_name((*decoded)[i])) return std::string(fallback);
    }
    // Cut the original bytes at the same code points: every skipped character is one
    // whole UTF-8 sequence, so count bytes by re-encoding lengths.
    const auto utf8_length = [](char32_t c) -> std::size_t {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    };
    // For " Zoë " the trimmed range is first 1 to last 4. The skipped space gives begin_byte 1,
    // and Z, o and ë add 1, 1 and 2 to a length of 4 bytes.
    std::size_t begin_byte = 0;
    for (std::size_t i = 0; i < first; ++i) begin_byte += utf8_length((*decoded)[i]);
    std::size_t length_bytes = 0;
    for (std::size_t i = first; i < last; ++i) length_bytes += utf8_length((*decoded)[i]);
    // The name is present here, because a missing one has a count of zero and returned earlier.
    return std::string(name->substr(begin_byte, length_bytes));
}

}  // namespace tarvo::conn
