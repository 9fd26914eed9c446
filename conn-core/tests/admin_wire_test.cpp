// The administrator channel's frame codec and control requests, over real socket pairs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

#include "localdaemon/admin/requests.hpp"
#include "localdaemon/admin/wire.hpp"

using namespace tarvo::conn::localdaemon::admin;
using Bytes = std::vector<std::uint8_t>;
namespace asio = boost::asio;

namespace {

// Appends the payload without touching the length bytes in `head`, so a case states its length
// twice and can make the two disagree. For example {0x81, 0x7D} with 125 gives 127 bytes in all.
Bytes head_with_payload(Bytes head, std::size_t payload) {
    head.resize(head.size() + payload, 'x');
    return head;
}

// A second byte of 127 says that an 8-byte length follows, highest byte first. Without the payload
// only the ten header bytes are built, which lets a case ask whether the announced length alone
// gets the frame refused.
Bytes long_form(std::uint8_t first, std::uint64_t length, bool with_payload) {
    Bytes head = {first, 127};
    // The counter has to be signed, because the loop ends when it goes from 0 to -8. A length of
    // 65536 comes out as 0, 0, 0, 0, 0, 1, 0, 0.
    for (int shift = 56; shift >= 0; shift -= 8)
        head.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
    return with_payload ? head_with_payload(head, length) : head;
}

// Writes `bytes` from one end of a socket pair, closes it, and reads one frame at the other.
std::expected<AdminFrame, AdminError> read_from(const Bytes& bytes) {
    asio::io_context io;
    AdminSocket writer(io), reader(io);
    asio::local::connect_pair(writer, reader);
    // Holds what has been read of a frame so far. It is fresh for each call here, so no case
    // starts from another's bytes.
    FrameReadProgress progress;
    std::optional<std::expected<AdminFrame, AdminError>> got;
    // The writer runs as a coroutine beside the reader because the largest case is over 8 MB. A
    // plain blocking write before the read would fill the socket's buffer and wait for a reader
    // that had not started.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await asio::async_write(writer, asio::buffer(bytes), asio::use_awaitable);
            // Closing turns a cut-off frame into an end of stream. Without it the reader would
            // wait for the rest and `io.run()` would not return.
            writer.close();
        },
        asio::detached);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await read_admin_frame(reader, progress); },
        asio::detached);
    // Returns once neither coroutine has work left, so `got` is filled by then. Both coroutines
    // refer to locals of this function, which is sound only because the run ends inside it.
    io.run();
    return *got;
}

// Runs `task` on the io_context that owns the sockets it uses.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
    // Spawning only queues the task; it makes progress inside `io.run()` on this thread, so the
    // future must not be read before that. The context is left stopped afterwards, so a second
    // call on the same one would need a restart first. The tests call this once per context.
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

// The refusal tests compare the whole error with this, while the I/O test looks only at the kind.
const AdminError kInvalid = admin_error(AdminErrorKind::invalid_frame);

}  // namespace

// Each case is one complete frame, and the lengths sit on both sides of every boundary: the short
// form carries up to 125, the 16-bit form starts at 126, and the 64-bit form starts at 65536 and
// stops at 8388608. A length written in a longer form than it needs is refused, so 125 passes as
// 0x7D but not as 0x7E 0x00 0x7D.
TEST(AdminFrameReader, AcceptsAndRefusesByTheRules) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
        // Compared only for accepted frames, so the refused cases leave it at zero.
        std::size_t payload = 0;
    } cases[] = {
        {"125 bytes in the 16-bit form", head_with_payload({0x81, 0x7E, 0x00, 0x7D}, 125), false},
        {"125 bytes in the short form", head_with_payload({0x81, 0x7D}, 125), true, 125},
        {"126 bytes in the 16-bit form", head_with_payload({0x81, 0x7E, 0x00, 0x7E}, 126), true,
         126},
        {"65535 in the 64-bit form", long_form(0x81, 65535, true), false},
        {"65536 in the 64-bit form", long_form(0x81, 65536, true), true, 65536},
        {"8388608 in the 64-bit form", long_form(0x81, 8388608, true), true, 8388608},
        {"8388609 in the 64-bit form", long_form(0x81, 8388609, false), false},
        {"binary", head_with_payload({0x82, 0x03}, 3), false},
        {"reserved data opcode", head_with_payload({0x83, 0x00}, 0), false},
        {"reserved control opcode", head_with_payload({0x8B, 0x00}, 0), false},
        {"masked", head_with_payload({0x81, 0x83, 1, 2, 3, 4}, 3), false},
        {"reserved bit 0x40", head_with_payload({0xC1, 0x01}, 1), false},
        {"reserved bit 0x10", head_with_payload({0x91, 0x01}, 1), false},
        {"ping without fin", head_with_payload({0x09, 0x01}, 1), false},
        {"ping announcing 126", head_with_payload({0x89, 0x7E, 0x00, 0x7E}, 126), false},
        {"ping of 125", head_with_payload({0x89, 0x7D}, 125), true, 125},
        {"close of one byte", head_with_payload({0x88, 0x01}, 1), false},
        {"close of none", {0x88, 0x00}, true, 0},
        {"close of two", head_with_payload({0x88, 0x02}, 2), true, 2},
        {"continuation without fin", head_with_payload({0x00, 0x02}, 2), true, 2},
    };
    // The oversized case sends its ten header bytes and nothing more. It must still give the
    // invalid-frame error and not an I/O error, which shows that the length is judged before any
    // payload is awaited.
    for (const auto& c : cases) {
        auto got = read_from(c.bytes);
        EXPECT_EQ(got.has_value(), c.accepted) << c.what;
        if (got) {
            EXPECT_EQ(got->payload.size(), c.payload) << c.what;
            // The expected opcode and fin flag come from the first byte the case sent: 0x81 gives
            // opcode 1 with fin set, 0x00 gives opcode 0 without it.
            EXPECT_EQ(got->opcode, c.bytes[0] & 0x0F) << c.what;
            EXPECT_EQ(got->fin, (c.bytes[0] & 0x80) != 0) << c.what;
        } else {
            EXPECT_EQ(got.error(), kInvalid) << c.what;
        }
    }
}

TEST(AdminFrameReader, AnEndInsideAFrameIsAnIoError) {
    // The stream ends at three different depths: after the first byte, halfway through the 16-bit
    // length, and after two of five promised payload bytes.
    for (const Bytes& cut : {Bytes{0x81}, Bytes{0x81, 0x7E, 0x00}, Bytes{0x81, 0x05, 'a', 'b'}}) {
        auto got = read_from(cut);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, AdminErrorKind::io);
    }
}

// Covers a read that is cancelled again and again partway through a frame. The bytes already taken
// must survive in `progress`, because the socket will not give them a second time.
TEST(AdminFrameReader, AFrameFedByteByByteWhileRacingATimerArrivesWhole) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    AdminSocket writer(io), reader(io);
    asio::local::connect_pair(writer, reader);
    // The length bytes 0x01 0x00 mean 256, which needs the 16-bit form, so the four header bytes
    // can be split by a cancelled read as well.
    Bytes frame = head_with_payload({0x81, 0x7E, 0x01, 0x00}, 256);
    // Replaces the filler with 256 different values, 4 to 255 and then 0 to 3, so a lost, repeated
    // or swapped byte shows up in the final comparison. Starting at 4 leaves the header alone.
    for (std::size_t i = 4; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    FrameReadProgress progress;
    std::optional<AdminFrame> got;
    int timer_wins = 0;
    // The writer gives one byte a time and lets the reader's timer fire between bytes.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (std::uint8_t b : frame) {
                co_await asio::async_write(writer, asio::buffer(&b, 1), asio::use_awaitable);
                // The pause is longer than the reader's 1 ms tick, so the timer gets chances to
                // win while a frame is incomplete.
                asio::steady_timer pause(io, std::chrono::milliseconds(2));
                co_await pause.async_wait(asio::use_awaitable);
            }
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (!got) {
                // A new timer for each attempt, while `progress` is declared outside the loop and
                // carries over from one attempt to the next.
                asio::steady_timer tick(io, std::chrono::milliseconds(1));
                // The operator cancels whichever side loses and gives a variant: index 0 is the
                // read, index 1 the timer.
                auto first = co_await (read_admin_frame(reader, progress) ||
                                       tick.async_wait(asio::use_awaitable));
                if (first.index() == 1) {
                    ++timer_wins;
                    // The abandoned read's result is dropped here, and the next round resumes from
                    // `progress`.
                    continue;
                }
                auto& read = std::get<0>(first);
                EXPECT_TRUE(read.has_value());
                // EXPECT_TRUE does not stop the test, so this keeps a failed read from being
                // dereferenced below. An ASSERT would not compile here, since it uses a plain
                // `return`, which a coroutine may not contain.
                if (!read) co_return;
                got = std::move(*read);
            }
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(got);
    // Guards the test itself: if the timer had not won at least once, no read would have been
    // interrupted and the result would prove nothing.
    EXPECT_GT(timer_wins, 0);
    EXPECT_TRUE(got->fin);
    // The writer is still open at this point, so the frame was completed by its announced length
    // and not by an end of stream.
    EXPECT_EQ(got->payload, Bytes(frame.begin() + 4, frame.end()));
}

TEST(AdminFrameWriter, BuildsMaskedClientFrames) {
    // A fixed mask with four different bytes makes the output predictable and shows which mask
    // byte was applied where.
    const std::array<std::uint8_t, 4> mask = {0x11, 0x22, 0x33, 0x44};
    auto pong = build_admin_frame(10, Bytes(125, 'p'), mask);
    ASSERT_TRUE(pong.has_value());
    // Two header bytes, four mask bytes and the payload. At 125 bytes the length still fits in the
    // second header byte, next to the mask bit 0x80.
    EXPECT_EQ(pong->size(), 2U + 4U + 125U);
    EXPECT_EQ((*pong)[0], 0x8A);
    EXPECT_EQ((*pong)[1], 0x80 | 125);
    EXPECT_EQ(Bytes(pong->begin() + 2, pong->begin() + 6), Bytes(mask.begin(), mask.end()));
    // The payload starts at index 6 with the first mask byte: 'p' is 0x70, and 0x70 ^ 0x11 is
    // 0x61. Index 9 takes the fourth mask byte, and index 10 starts over with the first.
    EXPECT_EQ((*pong)[6], 'p' ^ 0x11);
    EXPECT_EQ((*pong)[9], 'p' ^ 0x44);
    EXPECT_EQ((*pong)[10], 'p' ^ 0x11);

    auto text = build_admin_frame(1, Bytes(126, 't'), mask);
    ASSERT_TRUE(text.has_value());
    // One byte more than the short form holds: 0xFE is the mask bit plus 126, and 0x00 0x7E is the
    // length itself.
    EXPECT_EQ(Bytes(text->begin(), text->begin() + 4), (Bytes{0x81, 0xFE, 0x00, 0x7E}));
    EXPECT_EQ(text->size(), 4U + 4U + 126U);

    auto big = build_admin_frame(1, Bytes(65536, 'b'), mask);
    ASSERT_TRUE(big.has_value());
    // 65536 no longer fits in 16 bits, so the second byte is 0xFF, the mask bit plus 127, followed
    // by eight length bytes.
    EXPECT_EQ(Bytes(big->begin(), big->begin() + 10), (Bytes{0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0}));
}

// The writer is stricter than the reader: ping, close and continuation frames are accepted when
// read but refused when written. Opcode 10 is itself allowed, so the 126-byte pong is refused for
// its size.
TEST(AdminFrameWriter, RefusesWhatTheClientNeverSendsAndWritesNothing) {
    struct Case {
        const char* what;
        std::uint8_t opcode;
        std::size_t size;
    } cases[] = {
        {"binary", 2, 3},
        {"ping", 9, 3},
        {"close", 8, 2},
        {"continuation", 0, 3},
        {"pong over 125", 10, 126},
        {"text over the limit", 1, kMaxAdminFramePayload + 1},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        AdminSocket writer(io), reader(io);
        // Each case gets its own pair, so a byte found at the reader can only come from that case.
        asio::local::connect_pair(writer, reader);
        const Bytes payload(c.size, 'x');
        auto wrote = run_on(io, encode_admin_frame(writer, c.opcode, payload, {1, 2, 3, 4}));
        ASSERT_FALSE(wrote.has_value()) << c.what;
        EXPECT_EQ(wrote.error(), kInvalid) << c.what;
        // Without this, reading from an empty socket would block for good, and an empty socket is
        // the result the test hopes for.
        reader.non_blocking(true);
        std::array<std::uint8_t, 1> any{};
        boost::system::error_code ec;
        EXPECT_EQ(reader.read_some(asio::buffer(any), ec), 0U) << c.what;
        // A count of zero would also come from a closed connection. The would-block error shows
        // that the connection is still open and nothing was sent.
        EXPECT_EQ(ec, asio::error::would_block) << c.what;
    }
}

TEST(AdminFrameWriter, AWrittenFrameReadsBackUnmasked) {
    asio::io_context io;
    AdminSocket writer(io), reader(io);
    asio::local::connect_pair(writer, reader);
    const std::string hello = R"({"type":"ping","id":3})";
    const Bytes payload(hello.begin(), hello.end());
    auto wrote = run_on(io, encode_admin_frame(writer, 1, payload, {9, 8, 7, 6}));
    ASSERT_TRUE(wrote.has_value());
    // The 22-byte text fits the short form, so the frame is 2 + 4 + 22 = 28 bytes. The read below
    // blocks until all of them are there.
    Bytes raw(2 + 4 + payload.size());
    asio::read(reader, asio::buffer(raw));
    // Applying the same mask twice gives the original back: '{' is 0x7B, travels as 0x72 under
    // mask byte 9, and turns into 0x7B again.
    for (std::size_t i = 0; i < payload.size(); ++i)
        raw[6 + i] ^= std::array<std::uint8_t, 4>{9, 8, 7, 6}[i % 4];
    EXPECT_EQ(Bytes(raw.begin() + 6, raw.end()), payload);
}

// ---- control requests --------------------------------------------------------------------

TEST(ControlRequestReader, RefusesWhatIsNotExactlyOneKind) {
    struct Case {
        const char* what;
        const char* text;
        // Some entries give only the first word, which leaves the rest of the message open.
        const char* message;  // the start of the reader's message
    } cases[] = {
        {"an extra key", R"({"type":"ping","id":1,"extra":true})", "unknown field `extra`"},
        {"an unknown type", R"({"type":"session.list","id":1})",
         "unknown variant `session.list`, expected one of `hello`, `ping`, `state.get`, "
         "`machine.info`"},
        {"a negative id", R"({"type":"ping","id":-1})", "invalid"},
        {"a fractional id", R"({"type":"ping","id":1.5})", "invalid"},
        {"a repeated key", R"({"type":"ping","id":1,"id":2})", "duplicate field `id`"},
        {"no type", R"({"id":1})", "missing field `type`"},
        {"no id", R"({"type":"state.get"})", "missing field `id`"},
        {"a hello without features", R"({"type":"hello","id":1,"protocols":[1],"client":"c"})",
         "missing field `features`"},
        {"a protocol over 32 bits",
         R"({"type":"hello","id":1,"protocols":[4294967296],"client":"c","features":[]})",
         "invalid"},
        {"not an object", R"([1])", "invalid type"},
    };
    for (const auto& c : cases) {
        auto got = read_control_request(c.text);
        ASSERT_FALSE(got.has_value()) << c.what;
        // With a start position of 0, `rfind` can match only at the beginning, so this is a prefix
        // test. Any other text gives `npos`, which is not 0.
        EXPECT_EQ(got.error().rfind(c.message, 0), 0U) << c.what << ": " << got.error();
    }
}

// The keys come in a different order each time, `type` not always first, so the reader must not
// depend on their order.
TEST(ControlRequestReader, ReadsEachKind) {
    auto hello = read_control_request(
        R"({"features":["a"],"type":"hello","client":"tarvo 1","protocols":[2,1],"id":7})");
    ASSERT_TRUE(hello.has_value()) << hello.error();
    // Compares every field, including the order of the protocols: [2,1] must stay {2, 1}.
    EXPECT_EQ(*hello, (ControlRequest{ControlRequestType::hello, 7, {2, 1}, "tarvo 1", {"a"}}));
    struct Case {
        const char* text;
        ControlRequestType type;
    } cases[] = {{R"({"type":"ping","id":18446744073709551615})", ControlRequestType::ping},
                 {R"({"id":0,"type":"state.get"})", ControlRequestType::state_get},
                 {R"({"type":"machine.info","id":5})", ControlRequestType::machine_info}};
    // The ping's id is the largest 64-bit unsigned value and the state request's is 0, so both
    // ends of the range must be readable.
    for (const auto& c : cases) {
        auto got = read_control_request(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(got->type, c.type) << c.text;
    }
}

TEST(ControlRequestWriter, HelloLimitsOnBothSidesOfEachBoundary) {
    // Takes two counts and two lengths: how many protocols, how long the client name is, how many
    // features, and how long each feature is. With no features the last number has no effect.
    const auto hello = [](std::size_t protocols, std::size_t client, std::size_t features,
                          std::size_t feature) {
        // The protocols are all 1 and the features all the same text, so the accepted cases also
        // show that repeats are not refused.
        return ControlRequest{ControlRequestType::hello, 1,
                              std::vector<std::uint32_t>(protocols, 1), std::string(client, 'c'),
                              std::vector<std::string>(features, std::string(feature, 'f'))};
    };
    struct Case {
        const char* what;
        ControlRequest request;
        bool written;
    } cases[] = {
        {"no protocols", hello(0, 1, 0, 1), false},
        {"one protocol", hello(1, 1, 0, 1), true},
        {"8 protocols", hello(8, 1, 0, 1), true},
        {"9 protocols", hello(9, 1, 0, 1), false},
        {"a 256-byte client", hello(1, 256, 0, 1), true},
        {"a 257-byte client", hello(1, 257, 0, 1), false},
        {"16 features", hello(1, 1, 16, 64), true},
        {"17 features", hello(1, 1, 17, 1), false},
        {"a 65-byte feature", hello(1, 1, 1, 65), false},
        {"all at their limits", hello(8, 256, 16, 64), true},
    };
    // Apart from the last case, each one moves one limit at a time, so a failure points at a
    // single check. The last puts every field at its maximum together, to show that the limits do
    // not restrict one another.
    for (const auto& c : cases) {
        auto got = serialize_control_request(c.request);
        EXPECT_EQ(got.has_value(), c.written) << c.what;
        if (!got) {
            EXPECT_EQ(got.error(), kInvalid) << c.what;
        }
    }
}

// Whole strings are compared, which fixes the key order and the absence of spaces as well as the
// values.
TEST(ControlRequestWriter, WritesCompactJsonTypeFirst) {
    auto hello = serialize_control_request(
        ControlRequest{ControlRequestType::hello, 4, {2, 1}, "tarvo", {"x"}});
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(*hello,
              R"({"type":"hello","id":4,"protocols":[2,1],"client":"tarvo","features":["x"]})");
    // The three hello fields are left out of the initializer here and must not appear in the
    // output, not even as empty lists.
    EXPECT_EQ(serialize_control_request(ControlRequest{ControlRequestType::ping, 7}).value(),
              R"({"type":"ping","id":7})");
    EXPECT_EQ(serialize_control_request(ControlRequest{ControlRequestType::state_get, 8}).value(),
              R"({"type":"state.get","id":8})");
    EXPECT_EQ(
        serialize_control_request(ControlRequest{ControlRequestType::machine_info, 9}).value(),
        R"({"type":"machine.info","id":9})");
}

TEST(AdminErrors, ReadAsTheChannelGivesThem) {
    EXPECT_EQ(admin_error_text(admin_error(AdminErrorKind::unavailable)),
              "Administrator transport is unavailable until native authorization and installed "
              "provenance are verified");
    EXPECT_EQ(admin_error_text(admin_error(AdminErrorKind::closed)),
              "Native administrator connection closed");
    // This kind carries a text of its own, which is put after a fixed prefix; the two above have a
    // fixed sentence each.
    EXPECT_EQ(admin_error_text(admin_io_error("Broken pipe")),
              "Native administrator transport: Broken pipe");
}
