/*
 * Fixes the exact JSON text that command answers are written as, and the values and refusals that
 * come from reading records back. Answers are compared as strings, so key order, spacing and the
 * treatment of absent values all count. Toast targets are also written and read again to show that
 * both directions agree. The administrator records go through read_admin, which shortens a record
 * or its refusal to one line, with read_test_request standing in as the reader of the nested
 * request.
 */
#include "command_records.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nlohmann::json;
using namespace tarvo::shell;

TEST(CommandRecords, WritesAnswersCompactInRecordOrder) {
    // The native target has no reason, and this record still writes the key, as `"reason":null`.
    const std::vector<LocalDaemonTarget> targets{
        {"native", "This device", LocalDaemonTargetKind::Native, true, std::nullopt},
        {"Ubuntu", "WSL: Ubuntu", LocalDaemonTargetKind::Wsl, false, "not running"},
    };
    // The second entry has no outcome, and here the key is left out altogether, unlike the
    // `reason` of a daemon target. Anything that reads these answers can tell the two forms apart,
    // so they must not be unified.
    const std::vector<NavigationTraceEntry> trace{
        {7, "started", "main", "packaged", "packaged", "sent"},
        {8, "finished", "other", "plugin", "unknown", std::nullopt},
    };
    // The expected texts keep the order of the record's fields, not the alphabet: `fingerprint`
    // comes before `deviceId`. Building the answers from a plain json object would sort the keys
    // and fail such rows. In the row with the byte 0xFF, that byte is replaced by EF BF BD, the
    // UTF-8 form of U+FFFD; a default json dump would throw on it.
    const std::pair<std::string, std::string> cases[] = {
        {encode_proxy_endpoint({49152, std::string(64, 'a')}),
         R"({"proxyPort":49152,"proxyToken":")" + std::string(64, 'a') + R"("})"},
        {encode_device_enroll_key({"sha256:" + std::string(64, '0'), "d_" + std::string(32, '0')}),
         R"({"fingerprint":"sha256:)" + std::string(64, '0') + R"(","deviceId":"d_)" +
             std::string(32, '0') + R"("})"},
        {encode_local_daemon_targets(targets),
         R"([{"id":"native","label":"This device","kind":"native","available":true,"reason":null},)"
         R"({"id":"Ubuntu","label":"WSL: Ubuntu","kind":"wsl","available":false,"reason":"not running"}])"},
        {encode_local_daemon_targets({}), "[]"},
        {encode_navigation_trace(trace),
         R"([{"seq":7,"event":"started","window":"main","destination":"packaged","current":"packaged","outcome":"sent"},)"
         R"({"seq":8,"event":"finished","window":"other","destination":"plugin","current":"unknown"}])"},
        {encode_navigation_trace({}), "[]"},
        {encode_native_admin_status({true, false}), R"({"available":true,"administrator":false})"},
        {encode_toast_target({"m", "w", "t", "p"}),
         R"({"machine":"m","workspace":"w","tab":"t","pane":"p"})"},
        {encode_chrome_bridge_setup({"/x/ext", std::string(32, 'p')}),
         R"({"extensionPath":"/x/ext","extensionId":")" + std::string(32, 'p') + R"("})"},
        {encode_installed_daemon({"1.2.3"}), R"({"version":"1.2.3"})"},
        {encode_open_chat_path_outcome(true), R"("revealed")"},
        {encode_open_chat_path_outcome(false), R"("opened")"},
        {encode_save_image_outcome(true), R"("saved")"},
        {encode_save_image_outcome(false), R"("cancelled")"},
        // Text that is not UTF-8 cannot stop an answer.
        {encode_installed_daemon({"1.\xff"}), "{\"version\":\"1.\xEF\xBF\xBD\"}"},
    };
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(CommandRecords, ToastTargetRoundTrips) {
    const ToastTarget target{"m1", "w \"2\"", "t3", "p\u00e94"};
    const auto read = read_toast_target(json::parse(encode_toast_target(target)));
    // Stops the test on a refusal, since the next line dereferences the result; the error text is
    // only evaluated when the check fails.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, target);
}

// The control request stands in for the reader of the administrator channel: an object with
// a text `type`.
std::expected<std::string, std::string> read_test_request(const json& value) {
    // The order matters: indexing a const json object with a key it lacks is undefined, so
    // `contains` has to be asked before `value["type"]`.
    if (!value.is_object() || !value.contains("type") || !value["type"].is_string())
        return std::unexpected("bad control request");
    return value["type"].get<std::string>();
}

// Reads `args` as the record `record` and answers a short form of the record or the refusal.
std::string read_admin(const std::string& record, const json& args) {
    // A record name other than open or handle is read as the send record. The short form shows
    // every field that was read, so a row also proves that no value was swapped or cut.
    if (record == "open") {
        auto r = read_open_args(args);
        return r ? "nonce=" + r->documentNonce : r.error();
    }
    if (record == "handle") {
        auto r = read_handle_args(args);
        return r ? "nonce=" + r->documentNonce + " id=" + std::to_string(r->connectionId)
                 : r.error();
    }
    // The reader of the request is passed in, and its refusal comes back unchanged: the rows
    // expect `bad control request` with nothing put in front.
    auto r = read_send_args<std::string>(args, read_test_request);
    return r ? "nonce=" + r->documentNonce + " id=" + std::to_string(r->connectionId) +
                   " type=" + r->request
             : r.error();
}

TEST(CommandRecords, ReadsAdministratorArgumentRecords) {
    // These records refuse members they do not know, and the list of known fields is worded by its
    // length: one name alone, two joined by `or`, three after `one of`. The largest u64,
    // 18446744073709551615, is read exactly; one more no longer fits an integer, so the parser
    // makes it floating point and the refusal names that type. `1e3` is floating point too and is
    // shown as `1000.0`. In the send row without a nonce, the bad request is reported first,
    // because missing keys are looked for last.
    const char* const cases[][3] = {
        {"open", R"({"documentNonce":""})", "nonce="},
        {"open", R"({"documentNonce":"n","extra":1})",
         "unknown field `extra`, expected `documentNonce`"},
        {"open", R"({"documentNonce":5})", "invalid type: integer `5`, expected a string"},
        {"open", R"("n")", "invalid type: string \"n\", expected struct OpenArgs"},
        {"open", "null", "invalid type: null, expected struct OpenArgs"},
        {"handle", R"({"documentNonce":"n","connectionId":18446744073709551615})",
         "nonce=n id=18446744073709551615"},
        {"handle", R"({"documentNonce":"n"})", "missing field `connectionId`"},
        {"handle", R"({})", "missing field `documentNonce`"},
        {"handle", R"({"documentNonce":"n","connectionId":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":1.0})",
         "invalid type: floating point `1.0`, expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":1e3})",
         "invalid type: floating point `1000.0`, expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":"1"})",
         "invalid type: string \"1\", expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"handle", R"({"documentNonce":"n","connectionId":1,"zzz":0})",
         "unknown field `zzz`, expected `documentNonce` or `connectionId`"},
        {"handle", "[]", "invalid type: sequence, expected struct HandleArgs"},
        // Keys are examined in sorted order: a wrong `connectionId` before an unknown `x`,
        // and either before a missing key.
        {"handle", R"({"connectionId":true,"x":1})", "invalid type: boolean `true`, expected u64"},
        {"handle", R"({"aaa":1,"connectionId":true})",
         "unknown field `aaa`, expected `documentNonce` or `connectionId`"},
        {"send", R"({"documentNonce":"n","connectionId":3,"request":{"type":"ping","id":2}})",
         "nonce=n id=3 type=ping"},
        {"send", R"({"documentNonce":"n","connectionId":3,"request":{"id":2}})",
         "bad control request"},
        {"send", R"({"connectionId":3,"request":{"id":2}})", "bad control request"},
        {"send", R"({"documentNonce":"n","connectionId":3})", "missing field `request`"},
        {"send", R"({"documentNonce":"n","connectionId":3,"request":{"type":"ping"},"more":1})",
         "unknown field `more`, expected one of `documentNonce`, `connectionId`, `request`"},
        {"send", "true", "invalid type: boolean `true`, expected struct SendArgs"},
    };
    // Each row is an array of three strings, which the binding splits by position; the trace names
    // the row, since several rows expect similar texts.
    for (const auto& [record, args, expected] : cases) {
        SCOPED_TRACE(std::string(record) + " " + args);
        EXPECT_EQ(read_admin(record, json::parse(args)), expected);
    }
}

}  // namespace
