// The table embedded in this build, against the built front end it was packed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "generated_context.hpp"
#include "pack/asset_pack.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"

namespace tarvo::shell {
namespace {

// The folder this build packed.
const std::filesystem::path web_dist = TARVO_EMBEDDED_WEB_DIST;

// Built on first use and shared by all tests here. If building fails, the failure is recorded in
// the test that asked first, and every test then gets an empty context.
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
    // A missing header and an empty one look the same to callers; the script loop below compares
    // with "" to mean no policy.
    return {};
}

// Works in both directions: each file on disk must be found with equal bytes, and the equal count
// at the end rules out records that have no file.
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
    // Without this, a build with no scripts would compare two empty lists and pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(context().assets.script_hashes(), expected);
}

TEST(EmbeddedAssets, EveryPageAnswerCarriesThePolicyWithTheScriptHashes) {
    // Mixes exact pages, a name without .html and paths that match no file; the last two rows must
    // fall back to a page and still carry its policy.
    for (std::string_view request : {"/", "/index.html", "/index", "/mock", "/a/b", "/assets/nothing.js"}) {
        auto answer = serve_app_asset(context(), request);
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->content_type, "text/html; charset=utf-8") << request;
        const std::string csp = csp_of(*answer);
        // A prefix match works only while the hashes land at the end of the policy, so the
        // configured text must have no script-src directive or have it last.
        EXPECT_TRUE(csp.starts_with(context().config.csp)) << request << ": " << csp;
        for (const auto& hash : context().assets.script_hashes())
            EXPECT_NE(csp.find("'" + hash + "'"), std::string::npos) << request;
    }
    // A script carries the policy itself, for the worker it may start (the terminals' socket
    // worker among them); nothing else but a page carries one.
    bool socket_worker = false;
    for (const auto& record : context().assets.records()) {
        // Pages are left to the loop above, since their policy is extended and would not equal the
        // configured one.
        if (record.path.ends_with(".html")) continue;
        auto answer = serve_app_asset(context(), record.path);
        ASSERT_TRUE(answer) << record.path;
        const bool script = record.path.ends_with(".js");
        socket_worker = socket_worker || record.path == "/assets/paneSocket.worker.js";
        EXPECT_EQ(csp_of(*answer), script ? context().config.csp : "") << record.path;
        // Cutting the four characters of ".map" gives the script's own path: "/x.js.map" becomes
        // "/x.js". A map without its script fails.
        if (record.path.ends_with(".js.map")) {
            EXPECT_TRUE(context().assets.find(record.path.substr(0, record.path.size() - 4)));
        }
    }
    // The loop would pass silently if the worker were missing or renamed, so its presence under
    // that exact path is checked separately.
    EXPECT_TRUE(socket_worker);
}

TEST(EmbeddedAssets, TheMainPageHoldsItsElementsInOrder) {
    auto page = serve_app_asset(context(), "/");
    ASSERT_TRUE(page);
    const std::string& html = page->body;
    const std::string markers[] = {
        R"(<meta charset="UTF-8")",
        R"(<meta name="viewport" content="width=device-width)",
        R"(href="/favicon.svg")",
        R"(href="/favicon-32.png")",
        R"(href="/apple-touch-icon.png")",
        R"(<meta name="theme-color" content="#161826")",
        "<title>Tarvo</title>",
        R"(<meta name="tarvo-version" content=")" + context().config.version + R"(")",
        R"(<script src="/boot-diagnostics.js"></script>)",
        R"(<script type="module")",
        R"(<div id="root"></div>)",
    };
    std::size_t at = 0;
    for (const auto& marker : markers) {
        // Each search starts where the previous marker ended, so one pass checks both presence and
        // order. A new marker must be put at its place in the page, not at the end of the list.
        const std::size_t found = html.find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker << " missing or out of order in\n" << html;
        at = found + marker.size();
    }
    // Preloads and style sheets come after the bundle, inside the head.
    const std::size_t bundle = html.find(R"(<script type="module")");
    const std::size_t head_end = html.find("</head>");
    // Checks every occurrence of each link kind; a page with none of them is accepted.
    for (std::string_view link : {R"(rel="modulepreload")", R"(rel="stylesheet")"})
        for (std::size_t p = html.find(link); p != std::string::npos; p = html.find(link, p + 1)) {
            EXPECT_GT(p, bundle) << link;
            EXPECT_LT(p, head_end) << link;
        }
    // A link in the page is not enough: a request for a missing icon would be answered with a
    // page, so the files are looked up directly.
    for (std::string_view icon : {"/favicon.svg", "/favicon-32.png", "/apple-touch-icon.png"})
        EXPECT_NE(context().assets.find(icon), nullptr) << icon;
}

}  // namespace
}  // namespace tarvo::shell
