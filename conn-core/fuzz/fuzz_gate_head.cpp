// Fuzzes the gate's request-head reading and token check: the input is cut into reads of
// pseudo-random sizes (seeded by its first byte) and every answer is checked against the
// whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gate_head.hpp"

using namespace tarvo::conn;

namespace {

// Feeds a byte stream to the head reader in uneven pieces and compares its verdict with one worked
// out from the whole stream at once. A completed head, and separately the raw start of the stream,
// then go through the token removal, whose output is checked against the input piece by piece. Any
// mismatch aborts, which is how the fuzzer learns of a failure.
void require(bool ok) {
    if (!ok) std::abort();
}

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void check_strip(std::string_view head) {
    auto out = strip_gate_token(head, token);
    // A refusal is accepted as it is; the checks below apply only to heads that were let through.
    if (!out) return;
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t first = line.find(' ');
    std::string_view target = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
    require(target.substr(3, token.size()) == token);
    std::string_view rest = target.substr(3 + token.size());
    require(rest.empty() || rest[0] == '/' || rest[0] == '?');
    // Only the prefix and the token leave; "/" is added in front of an empty rest or a query.
    std::size_t expected = head.size() - 3 - token.size() + (rest.starts_with('/') ? 0 : 1);
    // The token has 64 characters, so a rest of "/ws" makes the head 67 shorter, and an empty rest
    // 66 because of the added slash.
    require(out->size() == expected);
    require(std::string_view(*out).ends_with(head.substr(line_end)));
    require(out->starts_with(line.substr(0, first + 1)));
    require((*out)[first + 1] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint32_t seed = data[0];
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    HeadReader reader;
    auto step = HeadReader::Step::more;
    std::size_t at = 0;
    while (at < stream.size() && step == HeadReader::Step::more) {
        seed = seed * 1103515245u + 12345u;
        // Gives 1 to gate_read_chunk bytes, so the loop always advances. The same input always
        // repeats the same cuts.
        std::size_t n = 1 + (seed >> 8) % gate_read_chunk;
        n = std::min(n, stream.size() - at);
        step = reader.feed(stream.substr(at, n));
        at += n;
    }
    std::size_t terminator = stream.find("\r\n\r\n");
    bool in_limit = terminator != std::string_view::npos && terminator + 4 <= gate_head_limit;
    const std::string& got = reader.bytes();
    require(stream.substr(0, got.size()) == got);
    // Another read happens only while the reader still asks for more, so the limit can be passed
    // by less than one chunk.
    require(got.size() < gate_head_limit + gate_read_chunk);
    switch (step) {
        case HeadReader::Step::complete:
            require(in_limit && got.size() >= terminator + 4);
            check_strip(got);
            break;
        case HeadReader::Step::refused:
            require(!in_limit);
            break;
        case HeadReader::Step::more:
            require(at == stream.size() && got.size() < gate_head_limit);
            require(terminator == std::string_view::npos);
            break;
    }
    // Runs whatever the reader decided, so the token removal also meets heads that are cut short
    // or have no terminator.
    check_strip(stream.substr(0, std::min(stream.size(), gate_head_limit)));
    return 0;
}
