/*
 * Pins the texts and words that the pairing errors turn into, mostly through tables of an input
 * and its expected output. One error value is rendered several ways: a display sentence, a failure
 * kind word, a rejection for pairing, a short text for enrolment and a debug form. The tests share
 * no state and can run in any order. The last one covers a separate rule, which decides when a
 * proposed display name is replaced by a fallback.
 */
#include "pairing_error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tarvo::conn {
namespace {

using E = PairingError;

struct Row {
    PairingError error;
    std::string display;
    std::string kind;
};

// Both text functions must give the same sentence. The two PairRejected rows show that the status
// decides the kind: 403 is a refused code, while 500 is unknown. Several variants have a specific
// sentence but still share the kind unknown.
TEST(PairingError, DisplayTextAndKindOfEveryVariant) {
    const boost::system::error_code refused = boost::asio::error::connection_refused;
    const Row rows[] = {
        {E::io(refused, "connection refused"), "io error: connection refused", "refused"},
        {E::Tls{"handshake failed"}, "tls error: handshake failed", "tls"},
        {E::NameNotFound{"box.example"}, "could not find the host box.example", "name_not_found"},
        {E::PairRejected{403}, "pairing rejected by the daemon (HTTP 403)", "code_refused"},
        {E::PairRejected{500}, "pairing rejected by the daemon (HTTP 500)", "unknown"},
        {E::NotPreauthorized{}, "this machine has not preauthorized this device's enrolment key",
         "unknown"},
        {E::Unreachable{"no route"}, "the machine could not be reached: no route", "unreachable"},
        {E::NoAnswer{"closed"}, "the machine did not answer the request: closed", "unknown"},
        {E::InvalidTarget{"port 0"}, "invalid address: port 0", "invalid_address"},
        {E::CaMismatch{"sha256:aa", "a serving leaf that does not verify against it (x)"},
         "the machine does not present the pinned CA (expected sha256:aa, got a serving leaf "
         "that does not verify against it (x))",
         "ca_mismatch"},
        {E::CaNotServed{},
         "the machine serves no CA to check the pairing link's fingerprint against",
         "ca_not_served"},
        {E::PairResponse{"no ca"}, "invalid pairing response: no ca", "unknown"},
        {E::Certificate{"PEM contained no certificate"},
         "certificate error: PEM contained no certificate", "certificate"},
        {E::Store{"disk full"}, "machine store error: disk full", "unknown"},
        {E::MachineNotFound{"abc"}, "no such machine: abc", "unknown"},
        {E::KeyGen{"no entropy"}, "key generation failed: no entropy", "unknown"},
        {E::Timeout{"pairing with box"}, "timed out: pairing with box", "timeout"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(format_pairing_error(row.error), row.display);
        EXPECT_EQ(pairing_error_text(row.error), row.display);
        // The kind is checked through two steps, error to code and code to word, so a mistake in
        // either one fails here.
        EXPECT_EQ(pair_failure_kind_word(pairing_error_code(row.error)), row.kind) << row.display;
    }
}

TEST(PairingError, IoKindComesFromTheCodeNeverTheText) {
    namespace ae = boost::asio::error;
    // The two TLS codes belong to different categories, one for the stream layer and one for the
    // library, and both must give tls.
    const boost::system::error_code tls_stream = boost::asio::ssl::error::stream_truncated;
    // Built from a raw number and the SSL category, since library errors have no named constant in
    // Boost.
    const boost::system::error_code tls_library(0x0A000086, boost::asio::error::get_ssl_category());
    struct Case {
        boost::system::error_code code;
        const char* kind;
    };
    // Refused appears once as an Asio code and once as a standard generic code, so the mapping
    // must work across categories. A reset connection and a denied permission have no word of
    // their own and stay unknown.
    const Case cases[] = {
        {ae::connection_refused, "refused"},
        {ae::host_unreachable, "unreachable"},
        {ae::network_unreachable, "unreachable"},
        {ae::timed_out, "timeout"},
        {ae::connection_reset, "unknown"},
        {std::make_error_code(std::errc::permission_denied), "unknown"},
        {std::make_error_code(std::errc::connection_refused), "refused"},
        {tls_stream, "tls"},
        {tls_library, "tls"},
    };
    for (const auto& c : cases) {
        // The text says "refused" every time: only the code may decide.
        const auto error = E::io(c.code, "connection refused");
        EXPECT_EQ(pair_failure_kind_word(pairing_error_code(error)), c.kind)
            << c.code.category().name() << " " << c.code.message();
    }
}

// The cast ties each word to the numeric value of its enumerator: 0 is name_not_found, 4 is tls
// and 10 is unknown. Inserting or reordering an enumerator shifts the later words and fails here.
TEST(PairingError, KindWordsInTheirFixedOrder) {
    const char* words[] = {"name_not_found",  "refused",       "timeout",
                           "unreachable",     "tls",           "certificate",
                           "ca_mismatch",     "ca_not_served", "code_refused",
                           "invalid_address", "unknown"};
    // The bound of 11 equals the number of words in the list, so both must change when a kind is
    // added.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(pair_failure_kind_word(static_cast<PairFailureKind>(i)), words[i]);
    }
}

// For pairing, a CA mismatch gets a short fixed message without the fingerprints, while a refused
// code keeps its full display sentence.
TEST(PairingError, PairAndEnrolRejections) {
    const auto mismatch = E::CaMismatch{"sha256:aa", "sha256:bb"};
    const auto rejection = pair_rejection(mismatch);
    EXPECT_EQ(rejection.kind, "ca_mismatch");
    EXPECT_EQ(rejection.message, "CA fingerprint mismatch");
    const auto refused = pair_rejection(E::PairRejected{403});
    EXPECT_EQ(refused.kind, "code_refused");
    EXPECT_EQ(refused.message, "pairing rejected by the daemon (HTTP 403)");

    // Four of these errors become fixed words. The timeout has none and falls back to its display
    // sentence, so a caller must expect free text as well.
    const std::pair<PairingError, std::string> enrol[] = {
        {E::NotPreauthorized{}, "not_preauthorized"},
        {E::Unreachable{"x"}, "unreachable"},
        {E::NoAnswer{"x"}, "no_answer"},
        {mismatch, "ca_mismatch"},
        {E::Timeout{"enrolling"}, "timed out: enrolling"},
    };
    for (const auto& [error, text] : enrol) EXPECT_EQ(enrol_rejection(error), text);
}

// The form follows the payload: named fields go in braces, a single value in parentheses, and a
// variant without data is the bare name. Strings are quoted and numbers are not.
TEST(PairingError, DebugFormNamesTheVariantAndPayload) {
    EXPECT_EQ(debug_string(E::CaMismatch{"a", "b"}), "CaMismatch { expected: \"a\", got: \"b\" }");
    EXPECT_EQ(debug_string(E::PairRejected{404}), "PairRejected(404)");
    EXPECT_EQ(debug_string(E::CaNotServed{}), "CaNotServed");
    EXPECT_EQ(debug_string(E::Store{"x"}), "Store(\"x\")");
}

// A name is trimmed and kept if it is valid UTF-8, has 1 to 64 characters and holds no control or
// invisible formatting character; otherwise the fallback is used whole, with no attempt at repair.
TEST(DisplayName, Table) {
    const std::string long65(65, 'a');
    const std::string long64(64, 'a');
    // 64 two-byte characters are 128 bytes but still 64 characters.
    std::string wide64;
    // Each pass appends one two-byte é, so a limit that counted bytes would wrongly reject this
    // name.
    for (int i = 0; i < 64; ++i) wide64 += "\xc3\xa9";
    // The 64 and 65 letter rows mark both sides of the limit. Trimming covers Unicode spaces too,
    // such as the ideographic space and the no-break space. The literal before "flip" is split
    // because its f is a hex digit and would otherwise be read as part of the \xae escape.
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {std::nullopt, "fallback"},
        {"", "fallback"},
        {"   ", "fallback"},
        {"  Office box \t", "Office box"},
        {"\xe3\x80\x80Wide space\xc2\xa0", "Wide space"},
        {long64, long64},
        {long65, "fallback"},
        {wide64, wide64},
        {"bell\x07", "fallback"},
        {"del\x7f", "fallback"},
        {"c1\xc2\x85"
         "x",
         "fallback"},
        {"zero\xe2\x80\x8b"
         "width",
         "fallback"},
        {"bidi\xe2\x80\xae"
         "flip",
         "fallback"},
        {"tag\xf3\xa0\x80\x81", "fallback"},
        {"bom\xef\xbb\xbf", "fallback"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad \xff utf8", "fallback"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(display_name_or(name, "fallback"), expected) << name.value_or("(none)");
    }
}

}  // namespace
}  // namespace tarvo::conn
