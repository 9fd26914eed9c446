/*
 * Fixes the JSON text for machines, discovery rows, state events and pairing errors, and the rules
 * for choosing a machine's name. The encoders are compared byte for byte, including which keys are
 * left out. The name tests all work on one fallback: a requested name that is empty, too long,
 * badly encoded or holds a forbidden character is dropped whole in favour of the host. The helpers
 * utf8 and repeated build the names at those limits.
 */
#include "machine_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace {

using namespace tarvo::shell;

const std::string fingerprint = "sha256:" + std::string(64, 'b');

TEST(MachineRecords, WritesMachineViewsInRecordOrder) {
    // The second machine has quotes in its name and the highest port, so escaping and the full
    // 16-bit range are both covered. The list is expected to be the single encodings joined by a
    // comma, which ties both encoders to one format.
    const MachineView a{std::string(64, 'a'), "Desk", "desk.tailnet", 9701, fingerprint};
    const MachineView b{"b", "Lab \"2\"", "10.0.0.2", 65535, fingerprint};
    const std::string a_json = R"({"id":")" + std::string(64, 'a') +
                               R"(","name":"Desk","host":"desk.tailnet","port":9701,)"
                               R"("caFingerprint":")" +
                               fingerprint + R"("})";
    EXPECT_EQ(encode_machine(a), a_json);
    const std::vector<MachineView> list{a, b};
    const std::string b_json = R"({"id":"b","name":"Lab \"2\"","host":"10.0.0.2","port":65535,)"
                               R"("caFingerprint":")" +
                               fingerprint + R"("})";
    EXPECT_EQ(encode_machine_list(list), "[" + a_json + "," + b_json + "]");
    EXPECT_EQ(encode_machine_list({}), "[]");
}

TEST(MachineRecords, LeavesOutAbsentOptionalKeys) {
    // An absent version or detail drops the key instead of writing null, while `paired` is written
    // even when false.
    std::vector<DiscoveredMachine> rows{{"desk", "desk.ts.net", 9701, "0.9.1", true},
                                        {"lab", "100.64.0.2", 9701, std::nullopt, false}};
    EXPECT_EQ(
        encode_discovered_machines(rows),
        R"([{"name":"desk","host":"desk.ts.net","port":9701,"daemonVersion":"0.9.1","paired":true},)"
        R"({"name":"lab","host":"100.64.0.2","port":9701,"paired":false}])");
    EXPECT_EQ(encode_discovered_machines({}), "[]");
    EXPECT_EQ(encode_machine_state_event({"m", "connected", std::nullopt}),
              R"({"id":"m","state":"connected"})");
    EXPECT_EQ(encode_machine_state_event({"m", "error", "tls handshake failed"}),
              R"({"id":"m","state":"error","detail":"tls handshake failed"})");
}

TEST(MachineRecords, PairAndEnrolErrorReplies) {
    using V = PairingErrorVariant;
    struct Case {
        PairingErrorFacts error;
        std::string pair_reply;
        std::string enrol_text;
    };
    // The two replies are derived differently. The pair reply carries the kind and the message,
    // except that a CA mismatch gets a fixed message which leaves out the fingerprint. The enrol
    // text is a word chosen by the variant, so NotPreauthorized gives `not_preauthorized` although
    // its kind is `code_refused`; only Other passes its message through.
    const Case cases[] = {
        {{V::CaMismatch, "ca_mismatch", "the machine's CA is sha256:x, not the one expected"},
         R"({"kind":"ca_mismatch","message":"CA fingerprint mismatch"})",
         "ca_mismatch"},
        {{V::NotPreauthorized, "code_refused", "the machine did not preauthorize this device"},
         R"({"kind":"code_refused","message":"the machine did not preauthorize this device"})",
         "not_preauthorized"},
        {{V::Unreachable, "unreachable", "could not reach desk:9701"},
         R"({"kind":"unreachable","message":"could not reach desk:9701"})",
         "unreachable"},
        {{V::NoAnswer, "timeout", "no answer within 10 seconds"},
         R"({"kind":"timeout","message":"no answer within 10 seconds"})",
         "no_answer"},
        {{V::Other, "invalid_address", "\"x y\" is not a host name"},
         R"({"kind":"invalid_address","message":"\"x y\" is not a host name"})",
         "\"x y\" is not a host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.kind);
        EXPECT_EQ(encode_pair_error(pair_error_reply(c.error)), c.pair_reply);
        EXPECT_EQ(enrol_error_text(c.error), c.enrol_text);
    }
}

// The UTF-8 text of one code point.
std::string utf8(char32_t c) {
    std::string out;
    // The size of the code point decides the number of bytes; the first byte carries the length
    // mark and the top bits, each later one six bits. U+00E9 gives 0xC0|3 and 0x80|0x29, so C3 A9.
    // U+3000 gives E3 80 80, and U+E0001 gives F3 A0 80 81. Surrogates are not checked for, and
    // none of the values used here is one.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(MachineRecords, ChoosesTrimmedRequestedNameOrHost) {
    const std::string host = "desk.tailnet.ts.net";
    // The limit of 64 counts characters, not bytes, and applies after trimming: 64 letters with a
    // space on each side pass, 65 letters do not. A name that is too long is not cut.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, host},
        {"", host},
        {" \t\n ", host},
        {"  Desk PC \r\n", "Desk PC"},
        {utf8(0x3000) + "Büro" + utf8(0x00A0), "Büro"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {" " + std::string(64, 'x') + " ", std::string(64, 'x')},
        {std::string(65, 'x'), host},
        // 64 characters of two bytes each are 128 bytes and still allowed.
        {repeated(utf8(0xE9), 64), repeated(utf8(0xE9), 64)},
        {repeated(utf8(0xE9), 65), host},
        {"Desk\xff", host},
        {"a\xc3", host},
    };
    for (const auto& [requested, expected] : cases) {
        SCOPED_TRACE(requested.value_or("<none>"));
        EXPECT_EQ(choose_machine_name(requested, host), expected);
    }
    // The host is the fallback as it stands: its own spaces are kept.
    EXPECT_EQ(choose_machine_name(std::nullopt, " raw host "), " raw host ");
}

TEST(MachineRecords, RefusesNamesWithControlOrFormatCharacters) {
    // Each forbidden range: its first and last code point, and the allowed neighbours outside.
    const std::pair<char32_t, char32_t> forbidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD},   {0x0600, 0x0605},
        {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},   {0x180E, 0x180E},
        {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    const std::string host = "host";
    for (const auto& [first, last] : forbidden) {
        for (const char32_t c : {first, last}) {
            SCOPED_TRACE(static_cast<unsigned>(c));
            // The letters on both sides keep the tested character away from the ends, where
            // trimming could remove it before the check: a line feed at the end would vanish and
            // the name would pass. Code point 0 is covered as well, since std::string holds a zero
            // byte.
            EXPECT_EQ(choose_machine_name("a" + utf8(c) + "b", host), host);
        }
        // In the table's first range `first - 1` wraps round to a huge value, so that range is
        // skipped, with both of its neighbours. The search through the table keeps the test right
        // should two ranges ever touch. U+2065, between two ranges, must be allowed.
        for (const char32_t c : {first - 1, last + 1}) {
            const bool neighbour_forbidden =
                std::any_of(std::begin(forbidden), std::end(forbidden),
                            [c](const auto& r) { return c >= r.first && c <= r.second; });
            if (first == 0 || neighbour_forbidden) continue;
            SCOPED_TRACE(static_cast<unsigned>(c));
            const auto name = "a" + utf8(c) + "b";
            EXPECT_EQ(choose_machine_name(name, host), name);
        }
    }
}

}  // namespace
