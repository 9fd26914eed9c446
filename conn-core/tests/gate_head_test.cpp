// Request-head examination of the loopback gate.
#include "gate_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::conn {
namespace {

// As long as a token the gate generates, and made of a valid lower-case hex digit.
const std::string T(64, 'a');  // a token
const std::string tail = "\r\nHost: 127.0.0.1:5\r\n\r\n";

// The token must be followed by a space, a slash or a question mark, and what follows it becomes
// the new target. An empty path turns into a slash: "?since=5" after the token is forwarded as
// "/?since=5". A wrong method, spacing, version or letter case refuses the whole request.
TEST(StripGateToken, RewritesOrRefusesTheRequestLine) {
    struct Case {
        std::string line;
        std::optional<std::string> forwarded;
    };
    const Case cases[] = {
        {"GET /s/" + T + " HTTP/1.1", "GET / HTTP/1.1"},
        {"GET /s/" + T + "/ws/control HTTP/1.1", "GET /ws/control HTTP/1.1"},
        {"GET /s/" + T + "?since=5 HTTP/1.1", "GET /?since=5 HTTP/1.1"},
        {"GET /s/" + T + "/ HTTP/1.1", "GET / HTTP/1.1"},
        {"POST /s/" + T + "/x HTTP/", "POST /x HTTP/"},
        {"GET /s/" + std::string(64, 'A') + " HTTP/1.1", std::nullopt},
        {"GET /s/" + T + "a HTTP/1.1", std::nullopt},
        {"GET /s/" + T.substr(1) + " HTTP/1.1", std::nullopt},
        {"GET /S/" + T + " HTTP/1.1", std::nullopt},
        {"GET  /s/" + T + " HTTP/1.1", std::nullopt},
        {"GET /s/" + T + " HTTP/1.1 extra", std::nullopt},
        {"GET /s/" + T + " HTTP1.1", std::nullopt},
        {"GET /s/" + T + " http/1.1", std::nullopt},
        {"GET /s/" + T + "#frag HTTP/1.1", std::nullopt},
        {"GET / HTTP/1.1", std::nullopt},
        {"GET /s/ HTTP/1.1", std::nullopt},
        {"GET /s/" + T, std::nullopt},
        {" /s/" + T + " HTTP/1.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Headers and the bytes after the blank line are appended to show that only the request
        // line is rewritten.
        auto got = strip_gate_token(c.line + tail + "BODY", T);
        if (c.forwarded) {
            EXPECT_EQ(got, *c.forwarded + tail + "BODY") << c.line;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.line;
        }
    }
    // The path after the prefix is empty and so is the token; this equality must not count as a
    // match.
    EXPECT_EQ(strip_gate_token("GET /s/ HTTP/1.1\r\n\r\n", ""), std::nullopt);
    EXPECT_EQ(strip_gate_token("GET /s/" + T + " HTTP/1.1", T), std::nullopt);  // no CR LF
}

TEST(EqualInConstantTime, ComparesLengthAndEveryByte) {
    EXPECT_TRUE(equal_in_constant_time(T, T));
    EXPECT_FALSE(equal_in_constant_time(T, T + "a"));
    // Differs in the first byte only, and the next line differs in the last, so a comparison that
    // skips either end is noticed.
    EXPECT_FALSE(equal_in_constant_time(T, "b" + T.substr(1)));
    EXPECT_FALSE(equal_in_constant_time(T, T.substr(1) + "b"));
}

TEST(FindSubslice, FindsTheFirstOccurrence) {
    // The sequence also occurs at index 8; the first one counts.
    EXPECT_EQ(find_subslice("ab\r\n\r\ncd\r\n\r\n", "\r\n\r\n"), 2u);
    EXPECT_EQ(find_subslice("\r\n\r", "\r\n\r\n"), std::nullopt);
    EXPECT_EQ(find_subslice("xx", "xx"), 0u);
}

// Builds a head of exactly n bytes, terminator included. The fixed start has 19 bytes and the end
// 4, so n = 8192 gives 8169 filler bytes. n must be at least 23, or the unsigned subtraction wraps
// around.
std::string head_of_length(std::size_t n) {
    std::string head = "GET / HTTP/1.1\r\nX: ";
    head.append(n - head.size() - 4, 'x');
    return head + "\r\n\r\n";
}

// Feeds pieces of the gate's own read size and stops at the first final step, as a reader must not
// be fed past it here. Empty input gives more.
HeadReader::Step feed_in_chunks(HeadReader& r, const std::string& bytes) {
    auto step = HeadReader::Step::more;
    for (std::size_t at = 0; at < bytes.size() && step == HeadReader::Step::more;
         at += gate_read_chunk) {
        step = r.feed(std::string_view(bytes).substr(at, gate_read_chunk));
    }
    return step;
}

// The limit of 8192 counts the terminator, and reaching it without one refuses at once instead of
// asking for more.
TEST(HeadReader, EndsAtTheBlankLineWithinTheLimit) {
    using Step = HeadReader::Step;
    struct Case {
        const char* name;
        std::string bytes;
        Step step;
    };
    const Case cases[] = {
        {"terminator ends at byte 8192", head_of_length(8192), Step::complete},
        {"terminator ends at byte 8193", head_of_length(8193), Step::refused},
        {"8192 bytes without terminator", std::string(8192, 'x'), Step::refused},
        {"short head with body bytes", "GET / HTTP/1.1\r\n\r\nbody", Step::complete},
        {"incomplete head", "GET / HTTP/1.1\r\nHost: x\r\n", Step::more},
    };
    for (const auto& c : cases) {
        HeadReader r;
        EXPECT_EQ(feed_in_chunks(r, c.bytes), c.step) << c.name;
    }

    // The blank line is split between two reads, so the search has to reach back into earlier
    // bytes. Bytes after the head are kept and come out with it.
    HeadReader split;
    EXPECT_EQ(split.feed("GET / HTTP/1.1\r\n"), Step::more);
    EXPECT_EQ(split.feed("\r\nrest"), Step::complete);
    EXPECT_EQ(split.take(), "GET / HTTP/1.1\r\n\r\nrest");

    HeadReader bytewise;
    std::string head = "GET / HTTP/1.1\r\n\r\n";
    // Stops one byte early: the first 17 bytes each ask for more, and the eighteenth completes the
    // head.
    for (std::size_t i = 0; i + 1 < head.size(); ++i) {
        EXPECT_EQ(bytewise.feed(head.substr(i, 1)), Step::more);
    }
    EXPECT_EQ(bytewise.feed("\n"), Step::complete);
}

}  // namespace
}  // namespace tarvo::conn
