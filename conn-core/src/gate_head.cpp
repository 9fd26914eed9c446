/*
 * Reads a request head in pieces and rewrites its first line without the "/s/" token segment.
 * HeadReader gathers reads until the blank line is found; the collected text can then go to
 * strip_gate_token, which parses the request line and compares the path segment through
 * equal_in_constant_time. No result from strip_gate_token means the head did not pass. Except for
 * HeadReader's buffer, nothing is kept between calls.
 */
#include "gate_head.hpp"

namespace tarvo::conn {

std::optional<std::size_t> find_subslice(std::string_view bytes, std::string_view pattern) {
    if (pattern.empty() || bytes.size() < pattern.size()) return std::nullopt;
    for (std::size_t i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (bytes.substr(i, pattern.size()) == pattern) return i;
    }
    return std::nullopt;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    // Keep the compiler from turning the loop into an early-exit comparison.
    volatile unsigned char result = diff;
    return result == 0;
}

// With the token "abc", "GET /s/abc?x=1 HTTP/1.1" leaves the rest "?x=1" and becomes "GET /?x=1
// HTTP/1.1"; "/s/abc/ui" becomes "/ui".
std::optional<std::string> strip_gate_token(std::string_view head, std::string_view token) {
    std::size_t line_end = head.find("\r\n");
    if (line_end == std::string_view::npos || line_end == 0 || token.empty()) return std::nullopt;
    std::string_view line = head.substr(0, line_end);

    std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (method.empty() || target.empty() || version.empty()) return std::nullopt;
    if (version.find(' ') != std::string_view::npos) return std::nullopt;
    if (version.size() < 5 || !version.starts_with("HTTP/")) return std::nullopt;
    if (target.size() < 3 || !target.starts_with("/s/")) return std::nullopt;

    std::string_view after_prefix = target.substr(3);
    // The segment runs to the next "/" or "?", so a longer segment that merely begins with the
    // token has another length and is refused.
    std::size_t segment_end = after_prefix.find_first_of("/?");
    if (segment_end == std::string_view::npos) segment_end = after_prefix.size();
    if (!equal_in_constant_time(after_prefix.substr(0, segment_end), token)) return std::nullopt;
    std::string_view rest = after_prefix.substr(segment_end);

    std::string out;
    out.reserve(head.size());
    out.append(method);
    out.push_back(' ');
    if (!rest.starts_with('/')) out.push_back('/');
    out.append(rest);
    out.push_back(' ');
    out.append(version);
    out.append(head.substr(line_end));
    return out;
}

HeadReader::HeadReader(std::size_t limit) : limit_(limit) { buffer_.reserve(gate_read_chunk); }

HeadReader::Step HeadReader::feed(std::string_view chunk) {
    std::size_t previous_end = buffer_.size();
    buffer_.append(chunk);
    // Restart the search 3 bytes early so that a terminator split across reads is found.
    std::size_t from = previous_end >= 3 ? previous_end - 3 : 0;
    // The position found is relative to `from`. After 1024 earlier bytes the search starts at
    // 1021; a match at 0 ends the head at 1025.
    if (auto at = find_subslice(std::string_view(buffer_).substr(from), "\r\n\r\n")) {
        std::size_t head_end = from + *at + 4;
        return head_end > limit_ ? Step::refused : Step::complete;
    }
    // Without a terminator, a full buffer is refused at once, since any later end would lie beyond
    // the limit. A head that ends exactly at the limit still counts as complete.
    return buffer_.size() >= limit_ ? Step::refused : Step::more;
}

}  // namespace tarvo::conn
