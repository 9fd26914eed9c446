// The table embedded in this build, against the built front end it was packed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "generated_context.hpp"
#include "pack/asset_pack.hpp"
#include "test_support.hpp"

namespace tarvo::shell {
namespace {

const std::filesystem::path web_dist = std::filesystem::path(TARVO_SOURCE_DIR) / "web" / "dist";

const AppContext& context() {
    static const AppContext built = [] {
        auto c = build_generated_context();
        EXPECT_TRUE(c) << c.error();
        return c ? std::move(*c) : AppContext{};
    }();
    return built;
}

std::string csp_of(const AssetResponse& answer) {
    for (const auto& [name, value] : answer.headers)
        if (name == "Content-Security-Policy") return value;
    return {};
}

TEST(EmbeddedAssets, HoldEveryBuiltFileWithItsBytes) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web_dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string path = "/" + entry.path().lexically_relative(web_dist).generic_string();
        const AssetRecord* record = context().assets.find(path);
        ASSERT_NE(record, nullptr) << path;
        auto body = decompress(*record);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, testing::read_file(entry.path())) << path;
    }
    EXPECT_EQ(context().assets.records().size(), files);
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScript) {
    std::vector<std::string> expected;
    for (const auto& record : context().assets.records())
        if (record.path.ends_with(".js")) expected.push_back(sha256_source(*decompress(record)));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(context().assets.script_hashes(), expected);
}

TEST(EmbeddedAssets, EveryPageAnswerCarriesThePolicyWithTheScriptHashes) {
    for (std::string_view request : {"/", "/index.html", "/index", "/mock", "/a/b", "/assets/nothing.js"}) {
        auto answer = serve_app_asset(context(), request);
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->content_type, "text/html; charset=utf-8") << request;
        const std::string csp = csp_of(*answer);
        EXPECT_TRUE(csp.starts_with(context().config.csp)) << request << ": " << csp;
        for (const auto& hash : context().assets.script_hashes())
            EXPECT_NE(csp.find("'" + hash + "'"), std::string::npos) << request;
    }
    for (const auto& record : context().assets.records()) {
        if (record.path.ends_with(".html")) continue;
        auto answer = serve_app_asset(context(), record.path);
        ASSERT_TRUE(answer) << record.path;
        EXPECT_EQ(csp_of(*answer), "") << record.path;
        if (record.path.ends_with(".js.map")) {
            EXPECT_TRUE(context().assets.find(record.path.substr(0, record.path.size() - 4)));
        }
    }
}

TEST(EmbeddedAssets, TheMainPageStatesTheVersionAndBootsDiagnosticsFirst) {
    auto page = serve_app_asset(context(), "/");
    ASSERT_TRUE(page);
    const std::string& html = page->body;
    EXPECT_NE(html.find(R"(<meta name="tarvo-version" content=")" + context().config.version + R"(")"), std::string::npos);
    const auto boot = html.find(R"(<script src="/boot-diagnostics.js"></script>)");
    const auto bundle = html.find(R"(<script type="module")");
    const auto root = html.find(R"(<div id="root">)");
    ASSERT_NE(boot, std::string::npos);
    ASSERT_NE(bundle, std::string::npos);
    EXPECT_LT(boot, bundle);
    EXPECT_LT(bundle, root);
    EXPECT_LT(html.find(R"(<meta charset="UTF-8")"), html.find("<title>Tarvo</title>"));
}

}  // namespace
}  // namespace tarvo::shell
