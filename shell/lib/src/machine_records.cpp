/*
 * Turns machine, discovery and event records into JSON text, pairing errors into reply texts, and
 * a requested name into the one a new machine gets. The record writers build ordered_json, so
 * members appear in the order of insertion, and leave the text form to compact_json. The name
 * choice decodes the request into characters that remember their byte ranges: trimming, counting
 * and checking work on characters, while the result is cut from the original bytes. Nothing is
 * kept between calls.
 */
#include "machine_records.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "json_reader.hpp"

namespace tarvo::shell {

namespace {

using nlohmann::ordered_json;

ordered_json machine_json(const MachineView& machine) {
    return ordered_json{{"id", machine.id},
                        {"name", machine.name},
                        {"host", machine.host},
                        {"port", machine.port},
                        {"caFingerprint", machine.caFingerprint}};
}

// Built member by member because daemonVersion is optional: when absent, its key is missing rather
// than null, and when present it stands between port and paired.
ordered_json discovered_json(const DiscoveredMachine& row) {
    ordered_json out;
    out["name"] = row.name;
    out["host"] = row.host;
    out["port"] = row.port;
    if (row.daemonVersion) out["daemonVersion"] = *row.daemonVersion;
    out["paired"] = row.paired;
    return out;
}

// One decoded character with the byte range it takes.
struct Decoded {
    char32_t code;
    std::size_t begin;
    // One past the character's last byte, so the next character begins here.
    std::size_t end;
};

// Decodes UTF-8 strictly (no overlong forms, surrogates or values above U+10FFFF).
std::optional<std::vector<Decoded>> decode_utf8(std::string_view text) {
    std::vector<Decoded> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        // The smallest code that needs this many bytes. The bytes C0 80 decode to 0, below the
        // 0x80 of a two-byte form, and are refused as overlong.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the text, and keeps the loop below from reading
        // past it.
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Four bytes can carry values up to 0x1FFFFF, so the upper limit needs its own test.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        out.push_back({code, i, i + length});
        i += length;
    }
    return out;
}

// Both ends of a range belong to it, so a single character is listed as a pair of equal values.
bool in_ranges(char32_t c, std::span<const std::pair<char32_t, char32_t>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Unicode White_Space.
constexpr auto white_space = std::to_array<std::pair<char32_t, char32_t>>({
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
});

// Control characters and invisible format characters a machine name must not hold.
constexpr auto forbidden_in_name = std::to_array<std::pair<char32_t, char32_t>>({
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x061C, 0x061C},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x2064},
    {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
});

// Counted in code points, not bytes: 64 two-byte letters take 128 bytes and still fit, while a
// combining mark counts as a character of its own.
constexpr std::size_t max_machine_name_characters = 64;

}  // namespace

std::string encode_machine(const MachineView& machine) {
    return compact_json(machine_json(machine));
}

std::string encode_machine_list(std::span<const MachineView> machines) {
    return compact_json_array(machines, machine_json);
}

std::string encode_discovered_machine(const DiscoveredMachine& row) {
    return compact_json(discovered_json(row));
}

std::string encode_discovered_machines(std::vector<DiscoveredMachine> rows) {
    auto answer = compact_json_array(rows, discovered_json);
    rows.clear();
    return answer;
}

std::string encode_machine_state_event(const MachineStateEvent& event) {
    ordered_json out;
    out["id"] = event.id;
    out["state"] = event.state;
    if (event.detail) out["detail"] = *event.detail;
    return compact_json(out);
}

// Decides by the text in `kind` and ignores `variant`, whereas enrol_error_text does the reverse.
// Both must therefore be filled in consistently for the two to agree.
PairErrorReply pair_error_reply(PairingErrorFacts error) {
    if (error.kind == "ca_mismatch") return {std::move(error.kind), "CA fingerprint mismatch"};
    return {std::move(error.kind), std::move(error.display)};
}

std::string encode_pair_error(const PairErrorReply& reply) {
    return compact_json(ordered_json{{"kind", reply.kind}, {"message", reply.message}});
}

// The switch has no default, so a compiler that checks enum switches can point out a variant added
// later without a case.
std::string enrol_error_text(PairingErrorFacts error) {
    switch (error.variant) {
        case PairingErrorVariant::NotPreauthorized:
            return "not_preauthorized";
        case PairingErrorVariant::Unreachable:
            return "unreachable";
        case PairingErrorVariant::NoAnswer:
            return "no_answer";
        case PairingErrorVariant::CaMismatch:
            return "ca_mismatch";
        case PairingErrorVariant::Other:
            break;
    }
    return std::move(error.display);
}

std::string choose_machine_name(std::optional<std::string_view> requested, std::string_view host) {
    if (!requested) return std::string(host);
    const auto chars = decode_utf8(*requested);
    if (!chars) return std::string(host);
    auto first = chars->begin();
    // first and last bound a half-open range that shrinks from both ends. Text of nothing but
    // white space ends with the two equal, hence a count of 0 and the host as the name.
    auto last = chars->end();
    while (first != last && in_ranges(first->code, white_space)) ++first;
    while (last != first && in_ranges((last - 1)->code, white_space)) --last;
    // Counted after trimming, so outer white space does not use up the limit. The forbidden
    // characters are also looked for only in what remains: a tab at either end is trimmed away,
    // but one inside the name makes the host the answer.
    const auto count = static_cast<std::size_t>(last - first);
    if (count == 0 || count > max_machine_name_characters) return std::string(host);
    if (std::any_of(first, last,
                    [](const Decoded& d) { return in_ranges(d.code, forbidden_in_name); }))
        return std::string(host);
    // The range is not empty here, so last - 1 is valid. For a space, a two-byte letter, "1" and a
    // space, the kept bytes run from 1 to 4, giving substr(1, 3).
    return std::string(requested->substr(first->begin, (last - 1)->end - first->begin));
}

}  // namespace tarvo::shell
