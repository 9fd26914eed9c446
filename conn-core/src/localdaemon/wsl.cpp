/*
 * Asks wsl.exe for the distribution names and turns its UTF-16 output into UTF-8 strings. The
 * listing coroutine runs the program, drops any unusable result, and gives the raw bytes to the
 * decoder, which fixes the byte order, converts unit by unit, then splits into lines. Nothing is
 * kept between calls.
 */
#include "localdaemon/wsl.hpp"

#include "program_run.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {

std::vector<std::string> decode_wsl_list(std::string_view bytes) {
    bool big_endian = false;
    if (bytes.size() >= 2) {
        const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
        if (a == 0xFF && b == 0xFE) bytes.remove_prefix(2);
        else if (a == 0xFE && b == 0xFF) {
            big_endian = true;
            bytes.remove_prefix(2);
        }
    }
    std::string text;
    // Steps by two-byte units; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i + (big_endian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(bytes[i + (big_endian ? 0 : 1)]);
        char32_t unit = static_cast<char32_t>(hi << 8 | lo);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const auto lo2 = static_cast<unsigned char>(bytes[i + 2 + (big_endian ? 1 : 0)]);
            const auto hi2 = static_cast<unsigned char>(bytes[i + 2 + (big_endian ? 0 : 1)]);
            const char32_t low = static_cast<char32_t>(hi2 << 8 | lo2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
                // 2 skips the low half; without it that half would be decoded again as a lone
                // surrogate.
                append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone surrogate
        if (unit == '\r') continue;
        append_utf8(text, unit);
    }
    std::vector<std::string> names;
    std::size_t at = 0;
    // `<=` lets empty text pass once; at the last line `end` is the size, so `at` moves past it
    // and the loop ends.
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const auto name = trim_unicode(std::string_view(text).substr(at, end - at));
        if (!name.empty()) names.emplace_back(name);
        at = end + 1;
    }
    return names;
}

boost::asio::awaitable<std::vector<std::string>> list_wsl_distributions(std::optional<std::string> search_path,
                                                                        std::chrono::steady_clock::duration limit) {
    ProgramRun run{.program = "wsl.exe", .args = {"-l", "-q"}, .search_path = std::move(search_path), .limit = limit};
    auto output = co_await run_program(std::move(run));
    // Output over the size bound counts as a failure too, so a cut list is not shown as complete.
    if (!output || output->status != 0 || !output->out_fit) co_return std::vector<std::string>{};
    co_return decode_wsl_list(output->out);
}

}  // namespace tarvo::conn::localdaemon
