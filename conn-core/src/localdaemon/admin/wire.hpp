#pragma once
// The frames of the administrator channel: the client side of a narrow WebSocket. The reader
// takes only unmasked, unextended text, continuation, close, ping and pong frames with minimal
// lengths and a hard size limit; the writer sends only masked text and pong frames. Any thread,
// one reader and one writer per channel at a time.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "localdaemon/admin/error.hpp"

namespace tarvo::conn::localdaemon::admin {

using AdminSocket = boost::asio::local::stream_protocol::socket;

enum class AdminOpcode : std::uint8_t {
    continuation = 0,
    text = 1,
    close = 8,
    ping = 9,
    pong = 10
};

struct AdminFrame {
    bool fin = false;
    std::uint8_t opcode = 0;
    std::vector<std::uint8_t> payload;  // unmasked
};

// The largest payload of any frame, both ways; a control frame carries at most 125 bytes.
inline constexpr std::size_t kMaxAdminFramePayload = 8388608;
inline constexpr std::size_t kMaxControlPayload = 125;

// What the reader has of the frame under way. Kept with the reading half, so that a read given
// up part-way (raced against another event) resumes where it stopped without losing a byte.
struct FrameReadProgress {
    std::array<std::uint8_t, 10> head{};  // the first two bytes and the extended length
    std::size_t head_have = 0;
    std::size_t head_need = 2;
    bool in_payload = false;
    AdminFrame frame;
    std::size_t payload_have = 0;
};

// Reads what the socket holds now, without waiting: the frame once it is complete, none when
// more bytes are needed. `invalid_frame` for a protocol violation, `io` for a failed read or an
// end of stream inside a frame. The socket must be non-blocking.
std::expected<std::optional<AdminFrame>, AdminError> try_read_admin_frame(
    AdminSocket& socket, FrameReadProgress& progress);

// Reads exactly one frame, waiting for the socket to become readable as needed. Cancelling it
// loses nothing: every byte taken is in `progress`.
boost::asio::awaitable<std::expected<AdminFrame, AdminError>> read_admin_frame(
    AdminSocket& socket, FrameReadProgress& progress);

// One masked client frame in one buffer; `invalid_frame` for an opcode other than text or pong,
// a payload over the limit or a pong over 125 bytes.
std::expected<std::vector<std::uint8_t>, AdminError> build_admin_frame(
    std::uint8_t opcode, std::span<const std::uint8_t> payload, std::array<std::uint8_t, 4> mask);

// Builds and writes one frame whole; nothing is written when it is refused.
boost::asio::awaitable<std::expected<void, AdminError>> encode_admin_frame(
    AdminSocket& socket, std::uint8_t opcode, std::span<const std::uint8_t> payload,
    std::array<std::uint8_t, 4> mask);

}  // namespace tarvo::conn::localdaemon::admin
