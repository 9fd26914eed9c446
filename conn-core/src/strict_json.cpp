/*
 * Checks JSON text against a schema tree while nlohmann's SAX parser streams it, and builds only
 * the values the schema keeps. Each event is handled in one of three modes, tested in a fixed
 * order: inside a skipped value (skip_depth_), inside a captured any-value (captured_), or against
 * the innermost open Frame. Scalars pass through scalar(); containers are pushed by open() and
 * checked and handed to their parent by close(). CountingIterator shares the read position with
 * the Reader, so fail() can place an error where it arises. The first failure is kept, and the
 * false it returns stops the parser.
 */
#include "strict_json.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

namespace tarvo::conn::strict_json {

// The initialisers follow the member order: type, expecting, fields, refuse_unknown, element.
// Members after these keep their defaults, so string_schema has no variants and accepts any text.
// The second value is printed in failure messages as it stands.
const Schema string_schema{Schema::Type::string, "a string", {}, false, nullptr};
const Schema u8_schema{Schema::Type::u8, "u8", {}, false, nullptr};
const Schema u16_schema{Schema::Type::u16, "u16", {}, false, nullptr};
const Schema u32_schema{Schema::Type::u32, "u32", {}, false, nullptr};
const Schema u64_schema{Schema::Type::u64, "u64", {}, false, nullptr};
const Schema any_schema{Schema::Type::any, "any value", {}, false, nullptr};
const Schema boolean_schema{Schema::Type::boolean, "a boolean", {}, false, nullptr};

namespace {

using json = nlohmann::json;

// An input iterator over the text that publishes how far the parser has read, so that
// the handler can tell the position of every event.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    // Points at the Reader's read_up_to_, so every copy the parser makes of the iterator reports
    // to the same place. It must be set before the iterator is advanced.
    const char** read_up_to = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        // The published pointer is one past the last character read, so its distance from the
        // start of the text is the number of bytes read so far.
        ++at;
        *read_up_to = at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
};

std::string backticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Serves one text: the frames, the error and the result are never reset, so a second run() would
// start from the state the first one left.
class Reader final : public nlohmann::json_sax<json> {
public:
    Reader(std::string_view text, const Schema& root) : text_(text), root_(root) {
        read_up_to_ = text_.data();
    }

    std::expected<json, std::string> run() {
        const char* begin = text_.data();
        CountingIterator first{begin, &read_up_to_};
        CountingIterator last{begin + text_.size(), &read_up_to_};
        // The last two arguments make the parser demand the end of input after the value and
        // refuse comments.
        json::sax_parse(first, last, this, json::input_format_t::json, true, false);
        // The error is tested first because trailing characters fail after the root value has
        // already been stored in result_.
        if (!error_.empty()) return std::unexpected(error_);
        if (!result_) return std::unexpected(fail_text("unexpected end of input"));
        return std::move(*result_);
    }

    bool null() override { return scalar("null", json(nullptr), Found::null); }
    bool boolean(bool v) override {
        return scalar("boolean `" + std::string(v ? "true" : "false") + "`", json(v), Found::boolean);
    }
    bool number_integer(number_integer_t v) override {
        // "-0" arrives here as a signed zero; it is the integer 0.
        if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
        // Kept apart from unsigned integers so that a negative number in an unsigned field is
        // reported as an invalid value, not as an invalid type.
        return number("integer `" + std::to_string(v) + "`", json(v), Found::negative);
    }
    bool number_unsigned(number_unsigned_t v) override {
        return number("integer `" + std::to_string(v) + "`", json(v), Found::unsigned_integer);
    }
    bool number_float(number_float_t v, const string_t& s) override {
        // Integers too large for 64 bits also arrive here, since the parser falls back to floating
        // point. A u64 field therefore refuses 18446744073709551616 as an invalid type, quoting
        // the digits from the source text.
        return number("floating point `" + s + "`", json(v), Found::other);
    }
    bool string(string_t& v) override {
        // The description has to be made before v is moved from; dump() supplies the quotes and
        // escapes.
        std::string description = "string " + json(v).dump();
        return scalar(description, json(std::move(v)), Found::string);
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Only remembers where the next value goes. In a record the fields are searched by name, and a
    // repeated or refused key fails here, before its value is read. Map keys are not checked for
    // repeats, so a later value overwrites an earlier one. Unknown keys that are merely skipped
    // are not checked for repeats either.
    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        if (!captured_.empty()) {
            captured_keys_.back() = k;
            return true;
        }
        Frame& f = stack_.back();
        if (f.schema->type == Schema::Type::map) {
            f.key = k;
            return true;
        }
        const auto& fields = f.schema->fields;
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const Field& field) { return field.name == k; });
        if (it == fields.end()) {
            if (f.schema->refuse_unknown) return fail(unknown_field_text(k, fields));
            // expect() turns this into a skip for the next value, and consumed() clears it once
            // that value has been taken.
            f.skip_value = true;
            return true;
        }
        const auto index = static_cast<std::size_t>(it - fields.begin());
        if (f.seen[index]) return fail("duplicate field " + backticked(k));
        // Marked at the key, not at the value, so a field whose null is left out of the result
        // still counts as seen and a second occurrence is a duplicate.
        f.seen[index] = true;
        f.field = &*it;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (!error_.empty()) return false;
        // Once the root value is complete, the only thing the parser can still object to is what
        // follows it.
        if (result_) return fail("trailing characters");
        // nlohmann's text reads "[json.exception...] parse error at line L, column C: what";
        // keep "what" and give the position in the one form every failure uses.
        std::string_view what = ex.what();
        if (const auto column = what.find("column "); column != std::string_view::npos) {
            if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        } else if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
            // Messages without a position have only the bracketed prefix removed. For 1e400 this
            // leaves the text about the number overflow.
            what.remove_prefix(bracket + 2);
        }
        return fail(std::string(what));
    }

private:
    // Deeper nesting is refused, so that no input can exhaust the stack of a later reader.
    static constexpr std::size_t kMaxDepth = 128;

    // What kind of token a scalar was, which decides between the "invalid type" and "invalid
    // value" messages.
    enum class Found { null, string, unsigned_integer, negative, boolean, other };

    // One open record, map or list that is being read against its schema. Any-values and skipped
    // values get no frame.
    struct Frame {
        const Schema* schema = nullptr;
        json value;
        // Runs parallel to schema->fields; close() uses it to find required fields that never
        // came.
        std::vector<bool> seen;
        const Field* field = nullptr;  // record: the field whose value comes next
        bool skip_value = false;       // record: the next value belongs to an unknown key
        std::string key;               // map: the key whose value comes next
        bool array_record = false;     // record read from the array of its values
        std::size_t next_index = 0;    // array record: the field of the next value
    };

    // What the next value must be. When skip is set, schema is null, so callers test skip before
    // they use the schema.
    struct Expect {
        const Schema* schema = nullptr;
        bool null_is_absent = false;
        bool skip = false;
    };

    // Reads the state without changing it. For a record, key() or begin_value() must already have
    // chosen the field, which is why scalar() and open() call begin_value() first.
    Expect expect() const {
        if (stack_.empty()) return {&root_, false, false};
        const Frame& f = stack_.back();
        if (f.schema->type != Schema::Type::record) return {f.schema->element, false, false};
        if (f.skip_value) return {nullptr, false, true};
        return {f.field->schema, f.field->null_is_absent, false};
    }

    // An array record's next value belongs to its next field.
    bool begin_value() {
        if (stack_.empty() || !stack_.back().array_record) return true;
        Frame& f = stack_.back();
        // A fourth value for a record of 3 fields fails with "invalid length 4". Too few values
        // are not noticed here; close() reports the first required field that was not reached.
        if (f.next_index >= f.schema->fields.size()) {
            return fail("invalid length " + std::to_string(f.next_index + 1) + ", expected " +
                        std::string(f.schema->expecting) + " with " + std::to_string(f.schema->fields.size()) +
                        " elements");
        }
        f.seen[f.next_index] = true;
        f.field = &f.schema->fields[f.next_index++];
        return true;
    }

    // Adds a value to the any-value being captured, or delivers the finished one.
    void capture(json v) {
        json& into = captured_.back();
        if (into.is_object()) {
            // Assigning by key means a repeated key inside an any-value keeps the later value.
            into[captured_keys_.back()] = std::move(v);
        } else {
            into.push_back(std::move(v));
        }
    }

    // Ends the expectation of the innermost record for its current key.
    void consumed() {
        if (stack_.empty()) return;
        stack_.back().skip_value = false;
    }

    // Hands a finished value to the innermost frame, or makes it the result when no frame is open.
    // A container must therefore be popped before it is delivered, or it would be stored in
    // itself.
    void deliver(json v) {
        if (stack_.empty()) {
            result_ = std::move(v);
            return;
        }
        Frame& f = stack_.back();
        switch (f.schema->type) {
            case Schema::Type::record:
                f.value[std::string(f.field->name)] = std::move(v);
                break;
            case Schema::Type::map:
                f.value[f.key] = std::move(v);
                break;
            case Schema::Type::list:
                f.value.push_back(std::move(v));
                break;
            // Not reached: open() pushes frames only for records, maps and lists.
            default:
                break;
        }
    }

    // The lexer knows a number has ended only by reading the character after it; a
    // failure on the number is placed at its last digit.
    bool number(const std::string& description, json v, Found found) {
        // A number ends in a digit, so a last read character that is none was the one after.
        const bool looked_ahead =
            read_up_to_ != text_.data() && (read_up_to_[-1] < '0' || read_up_to_[-1] > '9');
        // For {"a":70000} with a u16 field the parser has read the closing brace, 11 characters;
        // stepping back places the failure at column 10, the last digit.
        if (looked_ahead) --read_up_to_;
        const bool ok = scalar(description, std::move(v), found);
        // The character after the number has been read all the same, so later positions must count
        // it again.
        if (looked_ahead) ++read_up_to_;
        return ok;
    }

    // Takes every scalar event. The description is used only in failure texts; found carries the
    // token kind that the schema type is compared with.
    bool scalar(const std::string& description, json v, Found found) {
        if (skip_depth_ > 0) return true;
        if (!captured_.empty()) {
            capture(std::move(v));
            return true;
        }
        if (!begin_value()) return false;
        const Expect e = expect();
        if (e.skip) {
            consumed();
            return true;
        }
        // Nothing is delivered, so the key is missing from the result object. A null for a field
        // without this flag goes on to the type check, where only an any schema accepts it.
        if (found == Found::null && e.null_is_absent) return true;
        const Schema& s = *e.schema;
        switch (s.type) {
            case Schema::Type::string:
                if (found != Found::string) return invalid_type(description, s);
                // Variants are compared exactly, so letter case matters.
                if (!s.variants.empty() &&
                    std::find(s.variants.begin(), s.variants.end(), v.get_ref<const std::string&>()) ==
                        s.variants.end()) {
                    return fail("unknown variant " + backticked(v.get_ref<const std::string&>()) + ", expected " +
                                variants_text(s.variants));
                }
                break;
            case Schema::Type::any:
                break;
            case Schema::Type::boolean:
                if (found != Found::boolean) return invalid_type(description, s);
                break;
            case Schema::Type::u8:
            case Schema::Type::u16:
            case Schema::Type::u32:
            case Schema::Type::u64: {
                const std::uint64_t max = s.type == Schema::Type::u8    ? std::numeric_limits<std::uint8_t>::max()
                                          : s.type == Schema::Type::u16 ? std::numeric_limits<std::uint16_t>::max()
                                          : s.type == Schema::Type::u32 ? std::numeric_limits<std::uint32_t>::max()
                                                                        : std::numeric_limits<std::uint64_t>::max();
                // For a u8 field, 256 and -1 are invalid values, while "7" and 1.0 are invalid
                // types. The found test comes before get(), so only unsigned integers are compared
                // with the maximum.
                if (found == Found::negative ||
                    (found == Found::unsigned_integer && v.get<std::uint64_t>() > max)) {
                    return fail("invalid value: " + description + ", expected " +
                                std::string(s.expecting));
                }
                if (found != Found::unsigned_integer) return invalid_type(description, s);
                break;
            }
            // The schema wants a record, map or list, but a scalar came.
            default:
                return invalid_type(description, s);
        }
        deliver(std::move(v));
        return true;
    }

    bool open(bool object) {
        // Each open container is counted in exactly one of the three, so their sum is the current
        // depth: with 128 open, the next one is refused. Skipped values count too.
        if (stack_.size() + captured_.size() + static_cast<std::size_t>(skip_depth_) >= kMaxDepth) {
            return fail("recursion limit exceeded");
        }
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (!captured_.empty()) {
            captured_.push_back(object ? json::object() : json::array());
            // Arrays get an unused key entry as well, so that captured_keys_ stays in step with
            // captured_ and both can be popped together.
            captured_keys_.emplace_back();
            return true;
        }
        if (!begin_value()) return false;
        const Expect e = expect();
        if (e.skip) {
            // The parent's skip ends with this one value. From here skip_depth_ alone counts the
            // nesting, and the close that brings it back to 0 resumes normal reading.
            consumed();
            skip_depth_ = 1;
            return true;
        }
        const Schema& s = *e.schema;
        if (s.type == Schema::Type::any) {
            // No frame is pushed, so the parent's frame still names the field or key under which
            // close() delivers the finished value.
            captured_.push_back(object ? json::object() : json::array());
            captured_keys_.emplace_back();
            return true;
        }
        const bool array_record = !object && s.type == Schema::Type::record && s.array_form;
        const bool fits = object ? (s.type == Schema::Type::record || s.type == Schema::Type::map)
                                 : (s.type == Schema::Type::list || array_record);
        if (!fits) return invalid_type(object ? "map" : "sequence", s);
        Frame f;
        f.schema = &s;
        // An array-form record is built as an object too, so the caller sees the same shape
        // whichever way it was written.
        f.value = object || array_record ? json::object() : json::array();
        f.seen.assign(s.fields.size(), false);
        f.array_record = array_record;
        stack_.push_back(std::move(f));
        return true;
    }

    // Tests the modes in the same order as open(), so each end event undoes exactly what its start
    // event did.
    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (!captured_.empty()) {
            json done = std::move(captured_.back());
            // Popped first, so that capture() adds the value to the container around it.
            captured_.pop_back();
            captured_keys_.pop_back();
            if (captured_.empty()) {
                deliver(std::move(done));
                consumed();
            } else {
                capture(std::move(done));
            }
            return true;
        }
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // A schema length of 0 means any number of elements, so a list that must be empty cannot
        // be expressed this way.
        if (f.schema->type == Schema::Type::list && f.schema->length != 0 && f.value.size() != f.schema->length) {
            return fail("invalid length " + std::to_string(f.value.size()) + ", expected " +
                        std::string(f.schema->expecting));
        }
        // Reports the first absent field in schema order, placed at the closing bracket: {} fails
        // at column 2.
        for (std::size_t i = 0; i < f.schema->fields.size(); ++i) {
            if (f.schema->fields[i].required && !f.seen[i]) {
                return fail("missing field " + backticked(f.schema->fields[i].name));
            }
        }
        deliver(std::move(f.value));
        return true;
    }

    bool invalid_type(const std::string& description, const Schema& s) {
        return fail("invalid type: " + description + ", expected " + std::string(s.expecting));
    }

    // serde's wording of the accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
    static std::string variants_text(const std::vector<std::string_view>& names) {
        if (names.size() == 1) return backticked(names.front());
        if (names.size() == 2) return backticked(names[0]) + " or " + backticked(names[1]);
        std::string text = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) text += ", ";
            text += backticked(names[i]);
        }
        return text;
    }

    // Unlike variants_text, two names are also written as "one of `a`, `b`", not joined with "or".
    static std::string unknown_field_text(std::string_view k, const std::vector<Field>& fields) {
        if (fields.empty()) return "unknown field " + backticked(k) + ", there are no fields";
        std::string text = "unknown field " + backticked(k) + ", expected ";
        if (fields.size() == 1) return text + backticked(fields.front().name);
        text += "one of ";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ", ";
            text += backticked(fields[i].name);
        }
        return text;
    }

    std::string fail_text(std::string_view message) const {
        const std::size_t position = static_cast<std::size_t>(read_up_to_ - text_.data());
        const std::string_view read = text_.substr(0, position);
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        const std::size_t line_start = read.rfind('\n');
        const std::size_t column =
            line_start == std::string_view::npos ? position : position - line_start - 1;
        return std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(column);
    }

    // Keeps the first failure only. It always returns false, so a handler can return the call
    // directly and so stop the parser.
    bool fail(std::string_view message) {
        if (error_.empty()) error_ = fail_text(message);
        return false;
    }

    // The text and the schema are borrowed, and both must outlive the Reader. Frames also hold
    // pointers into the schema's fields.
    std::string_view text_;
    const Schema& root_;
    const char* read_up_to_ = nullptr;
    std::vector<Frame> stack_;
    int skip_depth_ = 0;
    std::vector<json> captured_;            // an any-value being read, outermost first
    std::vector<std::string> captured_keys_;  // the key of each captured object's next value
    std::optional<json> result_;
    // Empty means no failure so far; a stored text is never empty, because fail_text() appends the
    // position.
    std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read(std::string_view text, const Schema& root) {
    return Reader(text, root).run();
}

}  // namespace tarvo::conn::strict_json
