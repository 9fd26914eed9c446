/*
 * Reads frames from a socket into checked `AdminFrame` values and writes masked frames back.
 * `read_admin_frame` loops over `try_read_admin_frame`, which takes bytes through `read_now`,
 * first for the head and then for the payload, and it waits only when a step comes back without a
 * frame. The reading state lives in the caller's `FrameReadProgress`, so the same object must be
 * passed in until the frame is complete. Writing shares nothing with it: `encode_admin_frame` has
 * `build_admin_frame` check and lay out the whole frame before the first byte goes out.
 */
#include "localdaemon/admin/wire.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tarvo::conn::localdaemon::admin {
namespace {

AdminError invalid() { return admin_error(AdminErrorKind::invalid_frame); }

bool is_control(std::uint8_t opcode) { return opcode >= 8; }

// The first byte is the most significant: 0x01 0x2C gives 300. Eight bytes fill the value, and the
// longest length field has just that many.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (const auto b : bytes) value = (value << 8U) | b;
    return value;
}

// Checks the two first bytes and says how many length bytes follow.
std::expected<std::size_t, AdminError> check_first_bytes(const FrameReadProgress& p) {
    const std::uint8_t first = p.head[0];
    const std::uint8_t second = p.head[1];
    const std::uint8_t opcode = first & 0x0FU;
    // The request offers no extension, so the three reserved bits must be clear. The top bit of
    // the second byte is the mask flag, which a server's frame must not carry.
    if ((first & 0x70U) != 0 || (second & 0x80U) != 0) return std::unexpected(invalid());
    if (opcode != 0 && opcode != 1 && opcode != 8 && opcode != 9 && opcode != 10)
        return std::unexpected(invalid());
    const std::uint8_t length = second & 0x7FU;
    // Control frames may not be fragmented. The length markers 126 and 127 are over the limit too,
    // so a control frame that passes has no extended length.
    if (is_control(opcode) && ((first & 0x80U) == 0 || length > kMaxControlPayload))
        return std::unexpected(invalid());
    // A second byte of 0x7E asks for 2 more bytes, a head of 4; 0x7F asks for 8, a head of 10,
    // which just fills `head`.
    return length == 126 ? 2 : length == 127 ? 8 : 0;
}

// The payload length once the head is complete.
std::expected<std::size_t, AdminError> payload_length(const FrameReadProgress& p) {
    const std::uint8_t short_length = p.head[1] & 0x7FU;
    std::uint64_t length = short_length;
    if (short_length == 126) {
        length = big_endian(std::span(p.head).subspan(2, 2));
        // A length of 100 would fit the short form, so in 16 bits it is refused. The upper limit
        // needs no test here, as 65535 is below it.
        if (length < 126) return std::unexpected(invalid());
    } else if (short_length == 127) {
        length = big_endian(std::span(p.head).subspan(2, 8));
        // Compared while still 64 bits wide, so that an oversized length is refused before the
        // cast and before the payload is allocated.
        if (length < 65536 || length > kMaxAdminFramePayload) return std::unexpected(invalid());
    }
    // A close payload is either empty or starts with a two-byte status code, so a single byte
    // cannot be valid.
    if ((p.head[0] & 0x0FU) == static_cast<std::uint8_t>(AdminOpcode::close) && length == 1)
        return std::unexpected(invalid());
    return static_cast<std::size_t>(length);
}

// Reads into `out` what the socket holds now: the count, 0 when it would block.
std::expected<std::size_t, AdminError> read_now(AdminSocket& socket, std::span<std::uint8_t> out) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(out.data(), out.size()), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return 0;
    // An end of stream between two frames is reported the same way, since this function does not
    // know where a frame begins.
    if (ec == boost::asio::error::eof)
        return std::unexpected(admin_io_error("unexpected end of stream"));
    if (ec) return std::unexpected(admin_io_error(ec.message()));
    return n;
}

}  // namespace

std::expected<std::optional<AdminFrame>, AdminError> try_read_admin_frame(AdminSocket& socket,
                                                                          FrameReadProgress& p) {
    while (!p.in_payload) {
        auto got =
            read_now(socket, std::span(p.head).subspan(p.head_have, p.head_need - p.head_have));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::nullopt;
        p.head_have += *got;
        if (p.head_have < p.head_need) continue;
        // True only on the first pass, as an extended length raises `head_need` to 4 or 10. For 81
        // 7E 00 C8 the loop goes round again for 00 C8 and then finds a length of 200.
        if (p.head_need == 2) {
            auto extra = check_first_bytes(p);
            if (!extra) return std::unexpected(extra.error());
            p.head_need += *extra;
            if (*extra > 0) continue;
        }
        auto length = payload_length(p);
        if (!length) return std::unexpected(length.error());
        p.frame.fin = (p.head[0] & 0x80U) != 0;
        p.frame.opcode = p.head[0] & 0x0FU;
        p.frame.payload.assign(*length, 0);
        p.payload_have = 0;
        p.in_payload = true;
    }
    // An empty payload skips this loop, and the frame is complete without another read.
    while (p.payload_have < p.frame.payload.size()) {
        auto got = read_now(socket, std::span(p.frame.payload).subspan(p.payload_have));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::nullopt;
        p.payload_have += *got;
    }
    AdminFrame done = std::move(p.frame);
    // Puts `head_need` back to 2 and clears `in_payload`, so that the next call starts on a new
    // head.
    p = FrameReadProgress{};
    return done;
}

boost::asio::awaitable<std::expected<AdminFrame, AdminError>> read_admin_frame(
    AdminSocket& socket, FrameReadProgress& progress) {
    // On a blocking socket `read_some` would hold the thread instead of reporting that it would
    // block.
    if (!socket.non_blocking()) socket.non_blocking(true);
    for (;;) {
        auto step = try_read_admin_frame(socket, progress);
        if (!step) co_return std::unexpected(step.error());
        if (*step) co_return std::move(**step);
        boost::system::error_code ec;
        co_await socket.async_wait(AdminSocket::wait_read,
                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(admin_io_error(ec.message()));
    }
}

std::expected<std::vector<std::uint8_t>, AdminError> build_admin_frame(
    std::uint8_t opcode, std::span<const std::uint8_t> payload, std::array<std::uint8_t, 4> mask) {
    if (payload.size() > kMaxAdminFramePayload) return std::unexpected(invalid());
    if (opcode != static_cast<std::uint8_t>(AdminOpcode::text) &&
        opcode != static_cast<std::uint8_t>(AdminOpcode::pong))
        return std::unexpected(invalid());
    if (is_control(opcode) && payload.size() > kMaxControlPayload)
        return std::unexpected(invalid());
    std::vector<std::uint8_t> out;
    // The longest head is 14 bytes: 2 fixed, 8 of length and 4 of mask.
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<std::uint8_t>(0x80U | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80U | n));
    } else if (n < 65536) {
        // The mask flag 0x80 together with the marker 126; 0xFF below is the same with 127. A
        // payload of 300 bytes gives FE 01 2C.
        out.push_back(0xFE);
        out.push_back(static_cast<std::uint8_t>(n >> 8U));
        out.push_back(static_cast<std::uint8_t>(n & 0xFFU));
    } else {
        out.push_back(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>((n >> shift) & 0xFFU));
    }
    out.insert(out.end(), mask.begin(), mask.end());
    for (std::size_t i = 0; i < n; ++i) out.push_back(payload[i] ^ mask[i % 4]);
    return out;
}

boost::asio::awaitable<std::expected<void, AdminError>> encode_admin_frame(
    AdminSocket& socket, std::uint8_t opcode, std::span<const std::uint8_t> payload,
    std::array<std::uint8_t, 4> mask) {
    // The buffer is a local of this coroutine, so it stays alive while the write is suspended.
    auto frame = build_admin_frame(opcode, payload, mask);
    if (!frame) co_return std::unexpected(frame.error());
    boost::system::error_code ec;
    const std::size_t written = co_await boost::asio::async_write(
        socket, boost::asio::buffer(*frame),
        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(admin_io_error(ec.message()));
    if (written != frame->size()) co_return std::unexpected(admin_io_error("short write"));
    co_return std::expected<void, AdminError>{};
}

}  // namespace tarvo::conn::localdaemon::admin
