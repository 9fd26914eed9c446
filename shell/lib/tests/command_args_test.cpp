/*
 * Checks how read_arg turns one key of a command's JSON arguments into a typed value, and the
 * exact wording of its refusals. A table holds arguments as JSON text; the test parses a row,
 * read_as picks the template instance by the row's type name and flattens the outcome to one
 * string, and that string is compared with the expected one. The whole text is compared, so a
 * single changed word in a message fails its row. A second test passes arguments built in code,
 * whose integers are stored differently from parsed ones.
 */
#include "command_args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tarvo::shell::read_arg;
using tarvo::shell::SetupArgs;
using tarvo::shell::ToastTarget;

// Reads `key` of `args` for `command` as the type named by `type` and answers either "=" and
// the value as JSON, or the rejection text.
std::string read_as(const std::string& type, const json& args, const std::string& command,
                    const std::string& key) {
    // One generic lambda serves all the result types, and `if constexpr` drops the branches that
    // do not fit, so the two records are never handed to `json(*read)`. The leading `=` keeps a
    // value apart from a refusal: the text abc comes out as `="abc"`, with its JSON quotes.
    const auto answer = [](const auto& read) -> std::string {
        if (!read) return read.error();
        using T = std::decay_t<decltype(*read)>;
        if constexpr (std::is_same_v<T, ToastTarget>) {
            // The json type sorts object keys, so the text reads machine, pane, tab, workspace
            // whatever the order written here, and the table expects the sorted order.
            return "=" + json{{"machine", read->machine},
                              {"workspace", read->workspace},
                              {"tab", read->tab},
                              {"pane", read->pane}}
                             .dump();
        } else if constexpr (std::is_same_v<T, SetupArgs>) {
            return "=" + json{{"daemonAddr", read->daemonAddr}}.dump();
        } else {
            return "=" + json(*read).dump();
        }
    };
    if (type == "text") return answer(read_arg<std::string>(args, command, key));
    if (type == "bool") return answer(read_arg<bool>(args, command, key));
    if (type == "u16") return answer(read_arg<std::uint16_t>(args, command, key));
    if (type == "u32") return answer(read_arg<std::uint32_t>(args, command, key));
    if (type == "toast") return answer(read_arg<ToastTarget>(args, command, key));
    // A type name that none of the tests above match ends up here, so a misspelled `type` in a row
    // is read as SetupArgs instead of being reported.
    return answer(read_arg<SetupArgs>(args, command, key));
}

// One row of the table: `args` is JSON source that is parsed when the row runs, and `expected` is
// the complete answer of read_as, a value with `=` or a refusal.
struct ArgCase {
    const char* type;
    const char* args;
    const char* command;
    const char* key;
    const char* expected;
};

// Number rows sit on both sides of a limit: 4294967295 is the largest u32 and passes, 4294967296
// is refused. A number written with a fraction parses as floating point, so `1.0` is a wrong type
// although its value is whole. Arguments that are `null` count as lacking the key, while a key
// holding `null` is present with the wrong type. The two record types ignore members they do not
// know.
const ArgCase arg_cases[] = {
    {"text", R"({"id":"abc"})", "connect_machine", "id", R"(="abc")"},
    {"text", R"({})", "connect_machine", "id",
     "invalid args `id` for command `connect_machine`: command connect_machine missing required "
     "key id"},
    {"text", R"({"ID":"abc"})", "connect_machine", "id",
     "invalid args `id` for command `connect_machine`: command connect_machine missing required "
     "key id"},
    {"text", "null", "connect_machine", "id",
     "invalid args `id` for command `connect_machine`: command connect_machine missing required "
     "key id"},
    {"text", R"({"id":7})", "connect_machine", "id",
     "invalid args `id` for command `connect_machine`: invalid type: integer `7`, expected a "
     "string"},
    {"text", R"({"id":null})", "remove_machine", "id",
     "invalid args `id` for command `remove_machine`: invalid type: null, expected a string"},
    {"u32", R"({"count":0})", "set_attention_badge", "count", "=0"},
    {"u32", R"({"count":4294967295})", "set_attention_badge", "count", "=4294967295"},
    {"u32", R"({"count":-1})", "set_attention_badge", "count",
     "invalid args `count` for command `set_attention_badge`: invalid value: integer `-1`, "
     "expected u32"},
    {"u32", R"({"count":2.5})", "set_attention_badge", "count",
     "invalid args `count` for command `set_attention_badge`: invalid type: floating point "
     "`2.5`, expected u32"},
    {"u32", R"({"count":1.0})", "set_attention_badge", "count",
     "invalid args `count` for command `set_attention_badge`: invalid type: floating point "
     "`1.0`, expected u32"},
    {"u32", R"({"count":4294967296})", "set_attention_badge", "count",
     "invalid args `count` for command `set_attention_badge`: invalid value: integer "
     "`4294967296`, expected u32"},
    {"u32", R"({"count":"3"})", "set_attention_badge", "count",
     "invalid args `count` for command `set_attention_badge`: invalid type: string \"3\", "
     "expected u32"},
    {"u16", R"({"port":65535})", "pair_machine", "port", "=65535"},
    {"u16", R"({"port":65536})", "pair_machine", "port",
     "invalid args `port` for command `pair_machine`: invalid value: integer `65536`, expected "
     "u16"},
    {"bool", R"({"enabled":false})", "set_devtools_enabled", "enabled", "=false"},
    {"bool", R"({"enabled":"true"})", "set_devtools_enabled", "enabled",
     "invalid args `enabled` for command `set_devtools_enabled`: invalid type: string \"true\", "
     "expected a boolean"},
    {"bool", R"({"enabled":1})", "set_devtools_enabled", "enabled",
     "invalid args `enabled` for command `set_devtools_enabled`: invalid type: integer `1`, "
     "expected a boolean"},
    {"toast", R"({"target":{"machine":"m","workspace":"w","tab":"t","pane":"p","extra":1}})",
     "notify_with_target", "target", R"(={"machine":"m","pane":"p","tab":"t","workspace":"w"})"},
    {"toast", R"({"target":{"machine":"m","workspace":"w","tab":"t"}})", "notify_with_target",
     "target", "invalid args `target` for command `notify_with_target`: missing field `pane`"},
    {"toast", R"({"target":{"machine":"m","workspace":"w","tab":5,"pane":"p"}})",
     "notify_with_target", "target",
     "invalid args `target` for command `notify_with_target`: invalid type: integer `5`, "
     "expected a string"},
    {"toast", R"({"target":"m/w/t/p"})", "notify_with_target", "target",
     "invalid args `target` for command `notify_with_target`: invalid type: string \"m/w/t/p\", "
     "expected struct ToastTarget"},
    {"setup", R"({"args":{"daemonAddr":"127.0.0.1:9702","other":true}})", "chrome_bridge_setup",
     "args", R"(={"daemonAddr":"127.0.0.1:9702"})"},
    {"setup", R"({"args":{}})", "chrome_bridge_setup", "args",
     "invalid args `args` for command `chrome_bridge_setup`: missing field `daemonAddr`"},
};

TEST(CommandArgs, ReadsOrRefusesEachCase) {
    for (const auto& c : arg_cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(read_as(c.type, json::parse(c.args), c.command, c.key), c.expected);
    }
}

// The parser stores 9701 as unsigned, but the literal here is an int and is stored as signed. A
// reader that accepted only the unsigned kind would refuse it.
TEST(CommandArgs, TakesPositiveIntegersBuiltInMemory) {
    // Arguments built by code rather than parsed hold signed integers.
    EXPECT_EQ(read_arg<std::uint16_t>(json{{"port", 9701}}, "enrol_machine", "port"), 9701);
    // The sign has to be checked before narrowing: converted straight to 16 bits, -9701 would
    // become 55835 and pass for a port.
    EXPECT_FALSE(read_arg<std::uint16_t>(json{{"port", -9701}}, "enrol_machine", "port"));
}

}  // namespace
