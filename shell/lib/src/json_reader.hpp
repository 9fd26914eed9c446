#pragma once
// Strict reading of already parsed JSON values into native types, with the reader's own
// messages ("invalid type: string \"x\", expected a boolean", "missing field `id`", ...).
// Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::shell {

// How a value is named in a message: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);
std::string missing_field_message(std::string_view key);
// Names the key, then the record's keys in their order.
std::string unknown_field_message(std::string_view key,
                                  std::initializer_list<std::string_view> expected);

// Each reader takes exactly its JSON type: no coercion between numbers, texts and booleans.
std::expected<std::string, std::string> read_json_string(const nlohmann::json& value);
std::expected<bool, std::string> read_json_bool(const nlohmann::json& value);
// Whole numbers only (never 1.0 or 1e3); a negative or too large integer is an invalid value.
std::expected<std::uint16_t, std::string> read_json_u16(const nlohmann::json& value);
std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::json& value);
std::expected<std::uint64_t, std::string> read_json_u64(const nlohmann::json& value);

enum class UnknownKeys { Ignore, Refuse };

// Reads a JSON object as the record `name` with the required `keys`. The members present are
// examined in the object's order (sorted by key for nlohmann::json): the first member outside
// `keys` (when refused) or whose value `field` refuses is reported at once; a missing key is
// reported only after every present member has passed, the first in `keys` order.
// `field` gets the key's index in `keys` and the value.
using FieldReader =
    std::function<std::expected<void, std::string>(std::size_t index, const nlohmann::json& value)>;
std::expected<void, std::string> read_json_record(const nlohmann::json& value,
                                                  std::string_view name,
                                                  std::initializer_list<std::string_view> keys,
                                                  UnknownKeys unknown, const FieldReader& field);

// Moves a read value into `out`, or passes the refusal on.
template <class T, class Out>
std::expected<void, std::string> store_read(std::expected<T, std::string>&& read, Out& out) {
    if (!read) return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
}

// Writes a record or value as compact JSON text; text that is not valid UTF-8 is written with
// U+FFFD in its place, so writing never fails.
std::string compact_json(const nlohmann::ordered_json& value);

// A compact JSON array of the rows in their order, each written by `row`; no rows is `[]`.
template <class Rows, class Row>
std::string compact_json_array(const Rows& rows, Row&& row) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : rows) out.push_back(row(r));
    return compact_json(out);
}

}  // namespace tarvo::shell
