// Artifact pages: where the bridge's script tag goes, and what the put command stores.
#include "artifactpane.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace tarvo::shell;
using tarvo::shell::test::base64;

namespace {

const std::string kId(32, 'a');
// Built from kId, because the tag addresses the bridge under the pane's own token.
const std::string kTag =
    "<script src=\"tarvo-plugin://localhost/" + kId + "/_tarvo/bridge.js\"></script>";

}  // namespace

// The rows trace an order of preference: right after the head tag, else after the html tag, else
// after the doctype, else after a leading byte order mark, else at the very front. Tags inside
// comments do not count, and a body or script tag ends the search, so in "<body><head>" the tag
// goes before the body.
TEST(ArtifactPane, BridgeTagPlacement) {
    // The html tag takes 6 bytes and the blanks 65536, so the head tag begins at offset 65542,
    // past the 64 KiB that are scanned, and the place after the html tag is used instead.
    const std::string far_head = "<html>" + std::string(65536, ' ') + "<head></head>";
    struct Case {
        const char* what;
        std::string page;
        std::string expected;  // "@" marks the tag
    } cases[] = {
        {"after the head tag",
         "<!doctype html><html lang=en><head><title>t</title></head><body></body></html>",
         "<!doctype html><html lang=en><head>@<title>t</title></head><body></body></html>"},
        {"a head tag only in a comment", "<!-- <head> --><html><body>",
         "<!-- <head> --><html>@<body>"},
        {"an html tag without head", "<html><p>x</p>", "<html>@<p>x</p>"},
        {"upper case", "<HTML><HEAD >x", "<HTML><HEAD >@x"},
        {"a body first", "<body><head>", "@<body><head>"},
        {"a script first", "<script>1</script><head>", "@<script>1</script><head>"},
        {"a doctype and a body", "<!DOCTYPE html>\n<body>x", "<!DOCTYPE html>@\n<body>x"},
        {"a UTF-8 mark first", "\xEF\xBB\xBF<p>x", "\xEF\xBB\xBF@<p>x"},
        {"a mark, spaces and a doctype", "\xEF\xBB\xBF \n<!doctype html><p>",
         "\xEF\xBB\xBF \n<!doctype html>@<p>"},
        {"headline is no head", "<headline><p>", "@<headline><p>"},
        {"an unclosed comment stops the scan", "<html><!-- <head>", "<html>@<!-- <head>"},
        {"a head beyond 64 KiB", far_head, "<html>@" + std::string(65536, ' ') + "<head></head>"},
        {"nothing to go by", "plain", "@plain"},
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        // Each expected text needs its "@": without one, find returns npos and replace throws.
        expected.replace(expected.find('@'), 1, kTag);
        EXPECT_EQ(inject_bridge_tag(c.page, kId), expected) << c.what;
    }
}

// Uses one bundle for refused documents, an ordinary page and a page in a wide encoding. The order
// matters: the refusals run first, so that the store can be checked for being empty before a pane
// is added.
TEST(ArtifactPane, PutFindsThePageAndServesTheBridge) {
    PluginPanes store;
    std::vector<BundleFile> files = {
        {"pages/main.html", base64("<html><head></head></html>")},
        {"wide.html", base64(std::string("\xFF\xFE<\0h\0", 6))},
        {"logo.svg", base64("<svg/>")},
        {"app.js", base64("1")},
        {"_tarvo/bridge.js", base64("their own script")},
    };
    // Being in the bundle is not enough: logo.svg and app.js are there, yet they get the same
    // answer as a file that is absent.
    struct Refusal {
        const char* document;
        const char* error;
    } refusals[] = {
        {"missing.html", "the artifact has no page \"missing.html\""},
        {"logo.svg", "the artifact has no page \"logo.svg\""},
        {"app.js", "the artifact has no page \"app.js\""},
    };
    for (const auto& r : refusals) {
        auto got = artifact_pane_put(store, files, r.document);
        ASSERT_FALSE(got.has_value()) << r.document;
        EXPECT_EQ(got.error(), r.error);
    }
    // A refused put must leave no half-made pane behind.
    EXPECT_TRUE(store.panes.empty());

    auto mount = artifact_pane_put(store, files, "pages/main.html");
    ASSERT_TRUE(mount.has_value()) << mount.error();
    // Only the prefix is compared, as the value of n is not fixed by this test.
    EXPECT_TRUE(
        mount->url.starts_with("tarvo-plugin://localhost/" + mount->token + "/pages/main.html?n="))
        << mount->url;
    const StoredPane& pane = store.panes.at(mount->token);
    EXPECT_TRUE(pane.artifact);
    EXPECT_EQ(pane.files.at("pages/main.html").bytes,
              "<html><head><script src=\"tarvo-plugin://localhost/" + mount->token +
                  "/_tarvo/bridge.js\"></script></head></html>");
    // The bundle brought its own file under this name; the shell's script has to replace it, or
    // the page would load the artifact's code as its bridge.
    EXPECT_EQ(pane.files.at("_tarvo/bridge.js").bytes, pane_bridge_script());
    EXPECT_EQ(pane.files.at("_tarvo/bridge.js").content_type, kScriptType);

    // The page begins with FF FE, the UTF-16 little-endian mark, so an ASCII tag would corrupt it
    // and the bytes are kept unchanged. The explicit length 6 is needed because the text contains
    // zero bytes.
    auto wide = artifact_pane_put(store, files, "wide.html");
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(store.panes.at(wide->token).files.at("wide.html").bytes,
              std::string("\xFF\xFE<\0h\0", 6));
}
