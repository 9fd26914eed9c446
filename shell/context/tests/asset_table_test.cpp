/*
 * Packs a fixture folder into an in-memory blob, parses it back into a table, and checks what the
 * table stores and how requests against it are answered. The fixture suite shares one table that
 * its tests only read; tests that remove or damage an asset, or cut up the blob, pack their own
 * copy, so the shared table stays intact. The last tests call the packing helpers directly with
 * small inputs. Expected file bytes are read from the fixture folder at run time, while request
 * paths, media types, the script count and one inline script are literals that must follow the
 * fixture.
 */
#include "asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pack/asset_pack.hpp"
#include "test_support.hpp"

namespace tarvo::shell {
namespace {

using testing::fixture_dist;
using testing::read_file;

// Has no script-src directive, so a page's policy must gain a whole new one. The case of an
// existing directive uses its own policy text further down.
constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' data:; frame-src tarvo-plugin://localhost";

class FixtureAssets : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the folder is compressed a single time for all its tests.
    static void SetUpTestSuite() {
        auto pack = pack_folder(fixture_dist, 5);
        ASSERT_TRUE(pack) << pack.error();
        packed_ = std::make_unique<testing::PackedTable>(testing::pack_table(*pack));
        // pack_table turns a parse failure into an empty table, so this check is what reports a
        // blob that did not parse.
        ASSERT_FALSE(packed_->table.records().empty());
    }
    static void TearDownTestSuite() { packed_.reset(); }
    static const AssetTable& table() { return packed_->table; }
    // Holds the blob together with the table, because the records point into the blob. Keeping the
    // table alone would leave them dangling.
    static inline std::unique_ptr<testing::PackedTable> packed_;
};

TEST_F(FixtureAssets, EveryFileIsStoredUnderItsSlashPathAndDecompressesToItsBytes) {
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_dist))
        if (entry.is_regular_file()) expected.push_back("/" + entry.path().lexically_relative(fixture_dist).generic_string());
    // Directory iteration has no specified order, so the expected paths are sorted before
    // comparing.
    std::ranges::sort(expected);
    std::vector<std::string> stored;
    for (const auto& record : table().records()) {
        stored.push_back(record.path);
        auto body = decompress(record);
        ASSERT_TRUE(body) << body.error();
        // The leading slash is cut off because joining a rooted path with operator/ would replace
        // the fixture folder instead of extending it.
        EXPECT_EQ(*body, read_file(fixture_dist / record.path.substr(1))) << record.path;
    }
    // The stored paths are deliberately compared unsorted: this also proves that the records are
    // in ascending path order, with none missing, extra or repeated.
    EXPECT_EQ(stored, expected);
}

// Each miss differs from a stored path in one way: no leading slash, other letter case, or no
// extension. Guessing a page for a request is the work of serve_asset, not of find.
TEST_F(FixtureAssets, LookupIsExactAndCaseSensitive) {
    EXPECT_NE(table().find("/index.html"), nullptr);
    EXPECT_EQ(table().find("index.html"), nullptr);
    EXPECT_EQ(table().find("/INDEX.html"), nullptr);
    EXPECT_EQ(table().find("/assets/app-abc"), nullptr);
}

TEST_F(FixtureAssets, RequestPathsResolveInOrderWithTheirTypeAndPolicy) {
    struct Case {
        std::string_view request;
        std::string_view file;  // the file whose bytes are answered
        std::string_view type;
        // Which policy header is expected: none at all, the policy with hashes added, or the bare
        // policy.
        enum { none, page, script } policy;
    };
    // The rows cover each step of resolution: the exact file, then the path with .html ("/mock"),
    // then its index.html ("/docs"), then the root index.html. The type follows the file that
    // answers, not the request: "/assets/missing.js" ends at the root page and is sent as HTML
    // with status 200. "/Mock" also ends there, because lookup is case-sensitive.
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8", Case::page},
        {"", "index.html", "text/html; charset=utf-8", Case::page},
        {"/index.html", "index.html", "text/html; charset=utf-8", Case::page},
        {"/mock", "mock.html", "text/html; charset=utf-8", Case::page},
        {"/mock.html", "mock.html", "text/html; charset=utf-8", Case::page},
        {"/docs", "docs/index.html", "text/html; charset=utf-8", Case::page},
        {"/a/b", "index.html", "text/html; charset=utf-8", Case::page},
        {"/assets/missing.js", "index.html", "text/html; charset=utf-8", Case::page},
        {"/Mock", "index.html", "text/html; charset=utf-8", Case::page},
        {"/assets/app-abc.js", "assets/app-abc.js", "text/javascript; charset=utf-8", Case::script},
        {"/assets/app-abc.js.map", "assets/app-abc.js.map", "application/json", Case::none},
        {"/assets/style.css", "assets/style.css", "text/css; charset=utf-8", Case::none},
        {"/assets/font-latin.woff2", "assets/font-latin.woff2", "font/woff2", Case::none},
        {"/assets/qr.wasm", "assets/qr.wasm", "application/wasm", Case::none},
        {"/favicon.svg", "favicon.svg", "image/svg+xml", Case::none},
        {"/empty.txt", "empty.txt", "text/plain; charset=utf-8", Case::none},
    };
    for (const Case& c : cases) {
        // Names the request in every failure of this round, since most checks below do not print
        // it.
        SCOPED_TRACE(std::string(c.request));
        auto answer = serve_asset(table(), kPolicy, c.request);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, read_file(fixture_dist / c.file));
        EXPECT_EQ(answer->content_type, c.type);
        // Searches the name and value pairs by name only, through the projection on the first
        // member.
        const auto csp = std::ranges::find(answer->headers, std::string("Content-Security-Policy"),
                                           &std::pair<std::string, std::string>::first);
        if (c.policy == Case::none) {
            EXPECT_EQ(csp, answer->headers.end());
            continue;
        }
        // Must stop the test here, since the next check dereferences the iterator.
        ASSERT_NE(csp, answer->headers.end());
        // A script carries the page's policy for the worker it may start; a page adds its hashes.
        EXPECT_EQ(csp->second, c.policy == Case::script
                                   ? std::string(kPolicy)
                                   : page_content_security_policy(table(), kPolicy, "/" + std::string(c.file)));
    }
}

// The hashes must come in record order as well as match, because the two lists are compared whole.
TEST_F(FixtureAssets, ScriptHashesAreTheBase64Sha256OfEveryScript) {
    std::vector<std::string> expected;
    for (const auto& record : table().records())
        if (record.path.ends_with(".js")) expected.push_back(sha256_source(read_file(fixture_dist / record.path.substr(1))));
    // Keeps the comparison from passing on two empty lists. Source maps end in .map and so do not
    // count as scripts.
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(table().script_hashes(), expected);
}

TEST_F(FixtureAssets, PagePolicyAddsScriptHashesAndThePagesInlineHashes) {
    // Must equal the text between the script tags of the fixture's index.html byte for byte; even
    // a changed space there gives another hash.
    const std::string inline_hash = sha256_source("window.__fixture = 1;");
    EXPECT_EQ(table().page_hashes("/index.html"), std::vector<std::string>{inline_hash});
    EXPECT_TRUE(table().page_hashes("/mock.html").empty());

    // Each hash is written in single quotes with a space before it, ready to be appended to a
    // source list.
    std::string scripts;
    for (const auto& hash : table().script_hashes()) scripts += " '" + hash + "'";
    // The order is fixed: the given policy, 'self', the hashes of all script files, then the
    // inline hashes of this page. The mock page has no inline script, so its policy ends after the
    // script files.
    EXPECT_EQ(page_content_security_policy(table(), kPolicy, "/index.html"),
              std::string(kPolicy) + "; script-src 'self'" + scripts + " '" + inline_hash + "'");
    EXPECT_EQ(page_content_security_policy(table(), kPolicy, "/mock.html"),
              std::string(kPolicy) + "; script-src 'self'" + scripts);
    // An existing script directive keeps its sources and gains the hashes.
    EXPECT_EQ(page_content_security_policy(table(), "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'", "/mock.html"),
              "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'" + scripts);
}

TEST(AssetTable, WithoutIndexHtmlAMissingFileIsNotFound) {
    auto pack = pack_folder(fixture_dist, 1);
    ASSERT_TRUE(pack) << pack.error();
    // Removed after packing, because pack_folder itself refuses a folder without index.html.
    std::erase_if(pack->assets, [](const PackedAsset& a) { return a.path == "/index.html"; });
    const auto packed = testing::pack_table(*pack);
    // Shows that the table did parse. An empty table would also answer not_found and let the loop
    // pass for the wrong reason.
    ASSERT_NE(packed.table.find("/mock.html"), nullptr);
    for (std::string_view request : {"/", "/a/b", "/index"}) {
        auto answer = serve_asset(packed.table, kPolicy, request);
        ASSERT_FALSE(answer) << request;
        EXPECT_EQ(answer.error().failure, AssetFailure::not_found);
    }
    // Only the last fallback is gone; adding .html to the request still works.
    EXPECT_TRUE(serve_asset(packed.table, kPolicy, "/mock"));
}

TEST(AssetTable, ACorruptRecordFailsTheRequest) {
    auto pack = pack_folder(fixture_dist, 1);
    ASSERT_TRUE(pack) << pack.error();
    // The bytes are replaced before serialising, so the blob itself is well formed and parses. The
    // damage shows only when the request decompresses the record.
    for (auto& asset : pack->assets)
        if (asset.path == "/assets/style.css") asset.compressed = "not brotli at all";
    const auto packed = testing::pack_table(*pack);
    auto answer = serve_asset(packed.table, kPolicy, "/assets/style.css");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().failure, AssetFailure::corrupt);
}

TEST(AssetTable, ABrokenBlobIsRefused) {
    auto pack = pack_folder(fixture_dist, 1);
    ASSERT_TRUE(pack) << pack.error();
    const std::string good = serialize_pack(*pack);
    std::string bad_size = good;
    // Offset 4 is the first byte after the four-character mark at the start of the blob.
    bad_size[4] = '\xff';  // index length far past the end
    // In order: nothing at all, the mark with nothing after it, a wrong mark, one byte missing at
    // the end, and an index length that does not fit.
    const std::string cases[] = {"", "TVAB", "XXXX" + good.substr(4), good.substr(0, good.size() - 1), bad_size};
    for (const auto& blob : cases) EXPECT_FALSE(parse_asset_blob(testing::as_bytes(blob))) << blob.size();
    // The undamaged blob must pass, which ties the refusals above to the damage done.
    EXPECT_TRUE(parse_asset_blob(testing::as_bytes(good)));
}

TEST(AssetPack, AFolderWithoutIndexHtmlIsRefusedWithAHint) {
    // This subfolder exists and holds files, so the refusal is about the missing index page and
    // not about a missing folder.
    auto pack = pack_folder(fixture_dist / "assets", 1);
    ASSERT_FALSE(pack);
    EXPECT_NE(pack.error().find("run `make`"), std::string::npos) << pack.error();
}

TEST(AssetPack, Sha256SourceIsStandardBase64OfTheDigest) {
    // Both expected texts contain + and / and end in =, so a URL-safe alphabet or dropped padding
    // would fail here.
    EXPECT_EQ(sha256_source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(sha256_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(AssetPack, InlineScriptsAreThoseWithoutSrc) {
    struct Case {
        std::string_view html;
        std::vector<std::string> scripts;
    };
    // Tag names match in any letter case, but only as whole names: "scripts" and "script-x" do not
    // count. A src attribute excludes the script with or without quotes, while data-src does not.
    // A script without an end tag yields nothing.
    const Case cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT type=\"module\">b()</Script>", {"b()"}},
        {"<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
        {"<script type=module src=/x.js></script>", {}},
        {"<scripts>no</scripts><script-x>no</script-x>", {}},
        {"<script data-src=\"x\">d()</script>", {"d()"}},
        {"<script>unterminated", {}},
        {"<p>no script</p>", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

}  // namespace
}  // namespace tarvo::shell
