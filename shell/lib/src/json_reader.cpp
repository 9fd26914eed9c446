/*
 * Checks parsed JSON values against the native type a caller wants, words each mismatch as a
 * message, and writes JSON back as compact text. The scalar readers test the type before they call
 * get, so the library's own number and boolean conversions never come into play. read_json_record
 * walks an object and hands its known members to the caller's callback, which can use those
 * readers. Refusals travel back as the error side of the result, and nothing is kept between
 * calls.
 */
#include "json_reader.hpp"

#include <limits>
#include <vector>

namespace tarvo::shell {

namespace {

using nlohmann::json;

std::string backquoted(std::string_view text) {
    std::string out = "`";
    out += text;
    out += '`';
    return out;
}

// T is an unsigned type of at most 64 bits, so its maximum can be compared as a 64-bit number. For
// u16, 65535 is accepted and 65536 gives "invalid value: integer `65536`, expected u16".
template <class T>
std::expected<T, std::string> read_unsigned(const json& value, std::string_view expected) {
    const auto too_large = [&](auto n) {
        return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                               std::string(expected));
    };
    // This test must come first: is_number_integer is also true for unsigned values, and reading
    // one above the signed 64-bit maximum as int64_t would turn it negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return too_large(n);
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the cast. As an unsigned 64-bit number -1 equals the maximum
        // of u64, so the range test alone would let it through.
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
            return too_large(n);
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_type_message(value, expected));
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
    // An indent of -1 keeps everything on one line, and non-ASCII text is written as it is. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean " + backquoted(value.get<bool>() ? "true" : "false");
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer " + backquoted(value.dump());
        case json::value_t::number_float:
            return "floating point " + backquoted(value.dump());
        case json::value_t::string:
            // Dumping adds the quotes and escapes. Without the replace handler, invalid UTF-8 in
            // the value would throw while its error message is being built.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type_message(const json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view key) {
    return "missing field " + backquoted(key);
}

std::string unknown_field_message(std::string_view key,
                                  std::initializer_list<std::string_view> expected) {
    std::string out = "unknown field " + backquoted(key) + ", expected ";
    const std::vector<std::string_view> keys(expected);
    // The wording follows the number of keys: `a`; `a` or `b`; one of `a`, `b`, `c`.
    if (keys.empty()) return out + "nothing";
    if (keys.size() == 1) return out + backquoted(keys[0]);
    if (keys.size() == 2) return out + backquoted(keys[0]) + " or " + backquoted(keys[1]);
    out += "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += backquoted(keys[i]);
    }
    return out;
}

std::expected<std::string, std::string> read_json_string(const json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_json_bool(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_message(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint16_t, std::string> read_json_u16(const json& value) {
    return read_unsigned<std::uint16_t>(value, "u16");
}

std::expected<std::uint32_t, std::string> read_json_u32(const json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::uint64_t, std::string> read_json_u64(const json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

std::expected<void, std::string> read_json_record(const json& value, std::string_view name,
                                                  std::initializer_list<std::string_view> keys,
                                                  UnknownKeys unknown, const FieldReader& field) {
    if (!value.is_object())
        return std::unexpected(invalid_type_message(value, "struct " + std::string(name)));
    const std::vector<std::string_view> order(keys);
    // Indexed like `keys`, which must hold distinct names: the search below stops at the first
    // match, so a repeated name would stay unseen and be reported as missing.
    std::vector<bool> seen(order.size(), false);
    for (const auto& [key, member] : value.items()) {
        std::size_t index = 0;
        while (index < order.size() && order[index] != key) ++index;
        if (index == order.size()) {
            if (unknown == UnknownKeys::Refuse)
                return std::unexpected(unknown_field_message(key, keys));
            continue;
        }
        // The callback's error is passed on unchanged, without the key's name. Whatever it stored
        // for earlier members stays stored, so a caller should not use a partly filled record
        // after a refusal.
        if (auto read = field(index, member); !read) return read;
        seen[index] = true;
    }
    for (std::size_t i = 0; i < order.size(); ++i)
        if (!seen[i]) return std::unexpected(missing_field_message(order[i]));
    return {};
}

}  // namespace tarvo::shell
