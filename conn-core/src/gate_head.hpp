#pragma once
// Request-head examination of the loopback gate: pure byte logic, no I/O, so that it can be
// fuzzed on its own. Any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::conn {

inline constexpr std::size_t gate_read_chunk = 1024;  // bytes per read of a request head
inline constexpr std::size_t gate_head_limit = 8192;  // the blank line must end within this
// The whole answer to a connection the gate does not let through (45 bytes).
inline constexpr std::string_view gate_refusal =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";

// Position of the first occurrence of `pattern` (never empty) in `bytes`.
std::optional<std::size_t> find_subslice(std::string_view bytes, std::string_view pattern);

// True when both texts have the same length and bytes; the bytes are all compared, with no
// early exit, so the time taken does not depend on where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// The head with "/s/" + token removed from the request target, or none when the request line
// does not name the token. Bytes after the request line are kept as received.
std::optional<std::string> strip_gate_token(std::string_view head, std::string_view token);

// Collects a request head from successive reads of at most `gate_read_chunk` bytes.
class HeadReader {
public:
    enum class Step { more, complete, refused };
    explicit HeadReader(std::size_t limit = gate_head_limit);
    // Appends one read; says whether the head is complete, needs more, or is too long.
    Step feed(std::string_view chunk);
    // Everything received: the head and any bytes after it. Valid after `complete`.
    std::string take() { return std::move(buffer_); }
    const std::string& bytes() const { return buffer_; }

private:
    std::size_t limit_;
    std::string buffer_;
};

}  // namespace tarvo::conn
