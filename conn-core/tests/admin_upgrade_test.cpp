// The administrator channel's upgrade: the request as written and every answer head the
// daemon may give, over a socket pair.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "localdaemon/admin/transport.hpp"

using namespace tarvo::conn::localdaemon::admin;
namespace asio = boost::asio;

namespace {

const std::string kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // the accept value of the sample key
// Kept apart from the headers, so that a refusal case can put another status line before good
// ones.
const std::string kStatus = "HTTP/1.1 101 Switching Protocols\r\n";

// `headers` brings the line end of each header; the one added here is the blank line that ends the
// head.
std::string answer(const std::string& headers) { return kStatus + headers + "\r\n"; }
// A complete set that is accepted as it stands, so a case that appends a line to it fails because
// of that line alone.
std::string good_headers() {
    return "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + kAccept + "\r\n";
}

struct Upgraded {
    std::string request;                     // what the daemon read
    std::expected<void, AdminError> result;  // what the client made of the answer
    std::string after;                       // what the frame reader still finds in the socket
};

// The daemon's end reads the request, writes `head` and `after`, then closes.
Upgraded upgrade_against(const std::string& head, const std::string& after = "") {
    asio::io_context io;
    AdminSocket client(io), daemon(io);
    asio::local::connect_pair(client, daemon);
    // A default-made `result` would count as success, so it starts as an error in case the client
    // never finishes.
    Upgraded out{.result = std::unexpected(admin_error(AdminErrorKind::closed))};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Reads exactly the length of the expected request; a shorter one would leave this
            // read waiting.
            out.request.resize(kAdminUpgradeRequest.size());
            co_await asio::async_read(daemon, asio::buffer(out.request), asio::use_awaitable);
            // Head and following bytes go out in one write, so a client that reads past the end of
            // the head would swallow some of `after`. The string is named because asio::buffer
            // does not own what it points to.
            const std::string sent = head + after;
            co_await asio::async_write(daemon, asio::buffer(sent), asio::use_awaitable);
            // Gives a client still waiting for the rest of a head an end of stream instead of an
            // endless wait.
            daemon.close();
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            out.result = co_await upgrade_admin_channel(client);
            if (!out.result) co_return;
            boost::system::error_code ec;
            // Filled with NULs first: if the upgrade took bytes too many, this read ends early
            // with `ec` set, the tail stays NUL and the comparison in the test fails.
            std::string rest(after.size(), '\0');
            co_await asio::async_read(client, asio::buffer(rest),
                                      asio::redirect_error(asio::use_awaitable, ec));
            out.after = rest;
        },
        asio::detached);
    io.run();
    return out;
}

}  // namespace

// Ties the fixed key to the accept value that the other cases use. The four bytes after the head
// are a whole text frame, 81 02 and "{}", and have to come through untouched.
TEST(AdminUpgrade, TheRequestIsTheFixedText) {
    EXPECT_EQ(kAdminUpgradeRequest.size(), 161U);
    EXPECT_EQ(websocket_accept(kAdminUpgradeKey), kAccept);
    auto up = upgrade_against(answer(good_headers()), "\x81\x02{}");
    ASSERT_TRUE(up.result.has_value());
    EXPECT_EQ(up.request, kAdminUpgradeRequest);
    EXPECT_EQ(up.after, "\x81\x02{}") << "bytes after the head stay for the frame reader";
}

// What the parser must tolerate: any case in header names and in the upgrade words, a list in
// Connection, unknown headers, a colon inside a value, and blanks or tabs around values.
TEST(AdminUpgrade, AcceptedAnswers) {
    const char* cases[][2] = {
        {"keep-alive, then Upgrade",
         "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {"names in upper case, value in mixed case",
         "UPGRADE: WebSocket\r\nCONNECTION: UPGRADE\r\nSEC-WEBSOCKET-ACCEPT: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {"extra headers",
         "Server: tarvod\r\nUpgrade: websocket\r\nX-Other: a:b\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {"values with blanks",
         "Upgrade:   websocket \t\r\nConnection:  Upgrade \r\n"
         "Sec-WebSocket-Accept:  s3pPLMBiTxaQ9kYGzzhZRbK+xOo=  \r\n"},
    };
    for (const auto& c : cases) {
        auto up = upgrade_against(answer(c[1]));
        EXPECT_TRUE(up.result.has_value()) << c[0];
    }
}

// Two kinds of refusal: a status line that differs in any way gives identity_lost, while a fault
// in the headers or the size of the head gives invalid_frame.
TEST(AdminUpgrade, RefusedAnswers) {
    const auto lost = admin_error(AdminErrorKind::identity_lost);
    const auto invalid = admin_error(AdminErrorKind::invalid_frame);
    // Correct in itself: after good_headers() it makes a duplicate, and in the heads put together
    // by hand it leaves the other header as the only fault.
    const std::string accept = "Sec-WebSocket-Accept: " + kAccept + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        AdminError expected;
    } cases[] = {
        {"one letter of the status in another case",
         "HTTP/1.1 101 Switching protocols\r\n" + good_headers() + "\r\n", lost},
        {"another status", "HTTP/1.1 200 OK\r\n" + good_headers() + "\r\n", lost},
        {"another version", "HTTP/1.0 101 Switching Protocols\r\n" + good_headers() + "\r\n", lost},
        {"other spacing", "HTTP/1.1  101 Switching Protocols\r\n" + good_headers() + "\r\n", lost},
        {"no accept header", answer("Upgrade: websocket\r\nConnection: Upgrade\r\n"), invalid},
        {"another accept value",
         answer("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n"),
         invalid},
        {"two accept headers", answer(good_headers() + accept), invalid},
        {"web socket with a blank",
         answer("Upgrade: web socket\r\nConnection: Upgrade\r\n" + accept), invalid},
        {"two upgrade headers", answer(good_headers() + "Upgrade: websocket\r\n"), invalid},
        {"two connection headers", answer(good_headers() + "Connection: Upgrade\r\n"), invalid},
        {"connection without upgrade",
         answer("Upgrade: websocket\r\nConnection: keep-alive\r\n" + accept), invalid},
        {"no upgrade header", answer("Connection: Upgrade\r\n" + accept), invalid},
        {"a subprotocol", answer(good_headers() + "Sec-WebSocket-Protocol: anything\r\n"), invalid},
        {"an extension",
         answer(good_headers() + "Sec-WebSocket-Extensions: permessage-deflate\r\n"), invalid},
        {"a line without a colon", answer(good_headers() + "garbage\r\n"), invalid},
        {"invalid UTF-8", answer(good_headers() + "X-Bad: \xff\r\n"), invalid},
        {"a head of 16384 bytes without its end", kStatus + std::string(kMaxUpgradeHead, 'a'),
         invalid},
    };
    // The oversized head is the 34 bytes of the status line plus kMaxUpgradeHead letters with no
    // blank line, so the limit is reached before the stream ends.
    for (const auto& c : cases) {
        auto up = upgrade_against(c.head);
        ASSERT_FALSE(up.result.has_value()) << c.what;
        EXPECT_EQ(up.result.error(), c.expected) << c.what;
    }
    // Well-formed as far as it goes, but the daemon closes before the blank line. That counts as a
    // failed read and not as a bad head, hence io.
    auto cut = upgrade_against(kStatus + "Upgrade: websocket\r\n");
    ASSERT_FALSE(cut.result.has_value());
    EXPECT_EQ(cut.result.error().kind, AdminErrorKind::io) << "an end before the head is complete";
}
