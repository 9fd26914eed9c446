#pragma once
// A strict, streaming reader of JSON records. A record schema names its keys, their
// types and which are required; the reader refuses a repeated key, a wrong type and,
// for records that say so, an unknown key, at the point where it stands, and reports
// absent keys when the object ends. Every failure is one text ending in
// " at line L column C" (1-based). The input is read once through nlohmann's SAX
// interface; nothing is built for skipped values. Any thread.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::conn::strict_json {

struct Schema;

struct Field {
    std::string_view name;
    const Schema* schema = nullptr;
    bool required = true;
    bool null_is_absent = false;  // a JSON null reads as if the key were not there
};

struct Schema {
    enum class Type { string, u8, u16, u32, u64, record, map, list, boolean, any };
    Type type = Type::string;
    // What the failure messages say was expected: "a string", "u16", "struct Asset", ...
    std::string_view expecting;
    std::vector<Field> fields;        // record: in the record's key order
    bool refuse_unknown = false;      // record: an unknown key fails instead of being skipped
    const Schema* element = nullptr;  // map and list: the type of their values
    // string: when not empty, the only texts accepted ("unknown variant `x`, expected ...").
    std::vector<std::string_view> variants;
    // list: when not 0, the exact number of elements.
    std::size_t length = 0;
    // record: a JSON array of the values in key order reads as the object.
    bool array_form = false;
};

// The scalar schemas.
extern const Schema string_schema;
extern const Schema u8_schema;
extern const Schema u16_schema;
extern const Schema u32_schema;
extern const Schema u64_schema;
// Any JSON value, kept as it is.
extern const Schema any_schema;
extern const Schema boolean_schema;

// Reads `text` as one value of `root` followed by nothing but white space. The answer
// holds only what the schema knows: records as objects with the keys that were present
// (nulls read as absent left out; array-form records too), maps as objects (a repeated map key keeps the later
// value), lists as arrays, texts and numbers as themselves, any-values as they were. Values
// nest at most 128 deep.
std::expected<nlohmann::json, std::string> read(std::string_view text, const Schema& root);

}  // namespace tarvo::conn::strict_json
