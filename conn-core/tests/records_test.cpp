/*
 * Feeds JSON texts to the three readers, read_root_release, read_capability and read_manifest, and
 * checks either the fields they return or the exact error text. A success is checked field by
 * field in the test itself. A refusal goes as a Fails row through expect_failures, which splits
 * the error into its message and its position and compares the message and the line. The tests
 * share no state, and each reader gets its whole input as one string. Root releases and
 * capabilities refuse an unknown key, while a manifest skips it.
 */
#include "records.hpp"

#include <gtest/gtest.h>

namespace tarvo::conn {
namespace {

// A failure: the message, and where the reader stopped.
struct Fails {
    const char* text;
    std::string message;  // the message before " at line"
    // Counted from 1, so a row can leave it out when no newline comes before the place where the
    // read fails.
    int line = 1;
};

// Takes the reader itself as an argument, so one table check serves all three. It returns void
// because ASSERT needs that. A row that reads successfully, or whose error has no position, ends
// the table there, while a wrong message or line is noted and the next row still runs.
template <class Read>
void expect_failures(Read read, std::initializer_list<Fails> cases) {
    for (const auto& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.text;
        const std::string& e = r.error();
        // Searched from the end, because the position is the last part of the error and the
        // message before it may quote text from the input.
        const auto at = e.rfind(" at line ");
        ASSERT_NE(at, std::string::npos) << e;
        EXPECT_EQ(e.substr(0, at), c.message) << c.text;
        EXPECT_TRUE(e.substr(at).starts_with(" at line " + std::to_string(c.line) + " column "))
            << e;
    }
}

TEST(RootRelease, Reads) {
    auto r = read_root_release("{\"version\":\"1.2.3\"}\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "1.2.3");
    // Text after the object is refused whether it is JSON itself, as "{}", or not, as "x". In the
    // last two rows two newlines come before the bad value, so the expected line is 3.
    expect_failures(
        read_root_release,
        {
            {"{\"version\":\"1\"}{}", "trailing characters"},
            {"{\"version\":\"1\"} x", "trailing characters"},
            {"{}", "missing field `version`"},
            {"{\"version\":\"1\",\"extra\":1}", "unknown field `extra`, expected `version`"},
            {"{\"version\":\"1\",\"version\":\"2\"}", "duplicate field `version`"},
            {"{\"version\":1}", "invalid type: integer `1`, expected a string"},
            {"{\"version\":null}", "invalid type: null, expected a string"},
            {"\"1.2.3\"", "invalid type: string \"1.2.3\", expected struct RootRelease"},
            {"null", "invalid type: null, expected struct RootRelease"},
            {"[1]", "invalid type: sequence, expected struct RootRelease"},
            {"{\n\"version\":\n true}", "invalid type: boolean `true`, expected a string", 3},
            {"{\n\n\"version\": 12}", "invalid type: integer `12`, expected a string", 3},
        });
}

TEST(RootRelease, PositionIsWhereTheReaderStopped) {
    // The column is that of the last character read. The brace is column 1, the quoted key 2 to
    // 10, the colon 11 and 1.5e3 takes 12 to 16, so the error says 16.
    EXPECT_EQ(read_root_release("{\"version\":1.5e3}").error(),
              "invalid type: floating point `1.5e3`, expected a string at line 1 column 16");
    // The two spaces are passed over and x itself is column 3 of the second line.
    EXPECT_EQ(read_root_release("{\"version\":\"1\"}\n  x").error(),
              "trailing characters at line 2 column 3");
    // An unknown key is refused as soon as it is read: column 3 is the closing quote of "v",
    // before the colon and the value.
    EXPECT_EQ(read_root_release("{\"version\":\"1\",\n\"v\":1}").error(),
              "unknown field `v`, expected `version` at line 2 column 3");
}

TEST(Capability, Reads) {
    // 4294967295 is 2^32 - 1, the largest u32. The table below gives one more and gets "invalid
    // value", the same words as for -1. A number written with a point or an exponent is an
    // "invalid type" instead, even 1e2, which equals 100.
    auto r = read_capability("{\"coordinator\":1,\"pid\":4294967295,\"version\":\"0.9\"}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->coordinator, 1u);
    EXPECT_EQ(r->pid, 4294967295u);
    EXPECT_EQ(r->version, "0.9");
    // Minus zero is a valid zero although -1 is refused, and a version may be an empty text: the
    // key has to be there, not to say something.
    auto zero = read_capability("{\"coordinator\":-0,\"pid\":0,\"version\":\"\"}");
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(zero->coordinator, 0u);
    expect_failures(read_capability,
                    {
                        {"{\"coordinator\":1,\"pid\":2,\"version\":\"v\",\"x\":0}",
                         "unknown field `x`, expected one of `coordinator`, `pid`, `version`"},
                        // The refused key ends the read before the later type error.
                        {"{\"x\":0,\"coordinator\":\"1\"}",
                         "unknown field `x`, expected one of `coordinator`, `pid`, `version`"},
                        {"{\"coordinator\":\"1\",\"pid\":2,\"version\":\"v\"}",
                         "invalid type: string \"1\", expected u32"},
                        {"{\"coordinator\":-1,\"pid\":2,\"version\":\"v\"}",
                         "invalid value: integer `-1`, expected u32"},
                        {"{\"coordinator\":4294967296,\"pid\":2,\"version\":\"v\"}",
                         "invalid value: integer `4294967296`, expected u32"},
                        {"{\"coordinator\":1.5,\"pid\":2,\"version\":\"v\"}",
                         "invalid type: floating point `1.5`, expected u32"},
                        {"{\"coordinator\":1e2,\"pid\":2,\"version\":\"v\"}",
                         "invalid type: floating point `1e2`, expected u32"},
                        // Absent keys are told after the whole object, the first in key order.
                        {"{\"version\":\"v\"}", "missing field `coordinator`"},
                        {"{\"coordinator\":1,\"version\":\"v\"}", "missing field `pid`"},
                        {"{\"pid\":1,\"pid\":2}", "duplicate field `pid`"},
                    });
}

TEST(Manifest, ReadsWithNestedRecordsAndSkipsUnknownKeys) {
    // Unknown keys stand at three depths here: notes in the manifest, channel in the daemon block
    // and size in an asset. A null bridge or provenance reads as absent, not as a type error.
    auto r = read_manifest(R"({
      "version": "2.0.0",
      "notes": {"deep": [1, {"x": null}], "more": "text"},
      "daemon": {
        "version": "2.0.1",
        "channel": "stable",
        "platforms": {
          "linux-x86_64": {"url": "https://u/l", "signature": "s1", "provenance": null,
                           "size": 10},
          "windows-x86_64": {"url": "https://u/w", "signature": "s2",
                             "provenance": "https://u/p", "provenance_signature": "ps"},
          "linux-x86_64": {"url": "https://u/l2", "signature": "s3"}
        }
      },
      "bridge": null
    })");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "2.0.0");
    EXPECT_FALSE(r->bridge);
    ASSERT_TRUE(r->daemon);
    EXPECT_EQ(r->daemon->version, "2.0.1");
    ASSERT_EQ(r->daemon->platforms.size(), 2u);
    // A platform key given twice keeps the later asset.
    const Asset& linux_asset = r->daemon->platforms.at("linux-x86_64");
    EXPECT_EQ(linux_asset.url, "https://u/l2");
    EXPECT_EQ(linux_asset.signature, "s3");
    EXPECT_FALSE(linux_asset.provenance);
    const Asset& windows_asset = r->daemon->platforms.at("windows-x86_64");
    EXPECT_EQ(windows_asset.provenance, "https://u/p");
    EXPECT_EQ(windows_asset.provenance_signature, "ps");

    // An empty platforms object is enough, but the key itself is required, as the first row of the
    // failure table shows. A bridge left out reads the same as a null one.
    auto bare = read_manifest(R"({"version":"1","daemon":{"version":"1","platforms":{}}})");
    ASSERT_TRUE(bare) << bare.error();
    ASSERT_TRUE(bare->daemon);
    EXPECT_TRUE(bare->daemon->platforms.empty());
    EXPECT_FALSE(bare->bridge);
}

TEST(Manifest, FailureTable) {
    // A type error names what was expected at its own depth: Asset, DaemonBlock or Manifest. A
    // null still counts as a key seen, so two null bridges are a duplicate, while a null daemon is
    // accepted and the missing version is what gets told.
    expect_failures(
        read_manifest,
        {
            {R"({"version":"1","daemon":{"version":"1"}})", "missing field `platforms`"},
            {R"({"version":"1","daemon":{"version":"1","platforms":[]}})",
             "invalid type: sequence, expected a map"},
            {R"({"version":"1","daemon":{"version":"1","platforms":{"l":{"url":"u"}}}})",
             "missing field `signature`"},
            {R"({"version":"1","daemon":{"version":"1","platforms":{"l":{"url":"u","signature":"s","provenance":7}}}})",
             "invalid type: integer `7`, expected a string"},
            {R"({"version":"1","daemon":{"version":"1","platforms":{"l":"u"}}})",
             "invalid type: string \"u\", expected struct Asset"},
            {R"({"version":"1","daemon":"x"})",
             "invalid type: string \"x\", expected struct DaemonBlock"},
            {R"({"version":"1","bridge":null,"bridge":null})", "duplicate field `bridge`"},
            {R"({"daemon":null})", "missing field `version`"},
            {"7", "invalid type: integer `7`, expected struct Manifest"},
            {R"({"version":"1"} [])", "trailing characters"},
        });
    // Malformed JSON is reported with the reader's own words and the position.
    auto broken = read_manifest("{\"version\": \"1\",\n \"daemon\": nul}");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find(" at line 2 column "), std::string::npos) << broken.error();
    // The JSON library starts its exception texts with this tag, which must not reach the reader's
    // caller.
    EXPECT_EQ(broken.error().find("[json.exception"), std::string::npos) << broken.error();
    auto empty = read_manifest("");
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find(" at line 1 column "), std::string::npos) << empty.error();
}

}  // namespace
}  // namespace tarvo::conn
