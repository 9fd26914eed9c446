// Pane file sets: the path rule, content types, strict base64 and the whole-set check with its
// exact limits and first-failure order.
#include "pane_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using namespace tarvo::shell;
using tarvo::shell::test::base64;

namespace {

// Encodes the given bytes, so a file made here has valid data. Cases that need broken base64 build
// a BundleFile directly.
BundleFile file(std::string path, const std::string& bytes = "x") {
    return BundleFile{std::move(path), base64(bytes)};
}

}  // namespace

// The rule works on whole segments between slashes: "a./..b/c" passes because no segment is
// exactly "." or "..", while "a/../b" fails. Empty segments, backslashes and control characters
// are refused, and 512 characters is the longest path tried that passes.
TEST(PaneFiles, PathRule) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"index.html", true},
        {"assets/app.js", true},
        {"a./..b/c", true},
        {std::string(512, 'a'), true},
        {"", false},
        {std::string(513, 'a'), false},
        {"/index.html", false},
        {"assets/", false},
        {"a//b", false},
        {"./a", false},
        {"a/../b", false},
        {"..", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f"
         "b",
         false},
        {"a\xc2\x85"
         "b",
         false},  // U+0085
        {"caf\xc3\xa9.js", true},
    };
    for (const auto& c : cases) EXPECT_EQ(check_pane_path(c.path), c.ok) << c.path;
}

// Only the last extension of the last path segment counts, in any letter case. So "app.js.map" is
// judged by "map", "dir.js/readme" has no extension, and ".js" is a script although nothing stands
// before the dot.
TEST(PaneFiles, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;  // null: not allowed
    } cases[] = {
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {"a.CSS", "text/css; charset=utf-8"},
        {"page.HTML", "text/html; charset=utf-8"},
        {"d.json", "application/json"},
        {"t.txt", "text/plain; charset=utf-8"},
        {"i.svg", "image/svg+xml"},
        {"i.png", "image/png"},
        {"i.jpg", "image/jpeg"},
        {"i.jpeg", "image/jpeg"},
        {"i.gif", "image/gif"},
        {"i.webp", "image/webp"},
        {"f.woff2", "font/woff2"},
        {"dir.js/readme", nullptr},
        {"page.htm", nullptr},
        {"favicon.ico", nullptr},
        {"f.woff", nullptr},
        {"app.js.map", nullptr},
        {"Makefile", nullptr},
        {"trailing.", nullptr},
    };
    for (const auto& c : cases) {
        auto type = pane_content_type(c.path);
        if (c.type == nullptr) {
            EXPECT_FALSE(type.has_value()) << c.path;
        } else {
            // ASSERT stops the test here, since the next line reads the value and must not do so
            // on an empty optional.
            ASSERT_TRUE(type.has_value()) << c.path;
            EXPECT_EQ(*type, c.type) << c.path;
        }
    }
}

// The text must come in groups of four with padding only at the very end; white space and the "-"
// and "_" of the URL alphabet are refused. In "aB==" the letters are 26 and 1, bits 011010 000001:
// the first eight give "h", and the last four are dropped.
TEST(PaneFiles, StrictBase64) {
    struct Case {
        const char* text;
        // An empty string and nullopt differ here: empty text decodes to no bytes, which is a
        // success.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"aGk=", "hi"},
        {"aGkh", "hi!"},
        {"aA==", "h"},
        {"aB==", "h"},  // the unused low bits of the last character are not examined
        {"aGk", std::nullopt},
        {"aG=k", std::nullopt},
        {"a===", std::nullopt},
        {"aA==aGkh", std::nullopt},
        {"aGk=\n", std::nullopt},
        {"aG k", std::nullopt},
        {"aG-_", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << c.text;
}

TEST(PaneFiles, WholeSetChecks) {
    const std::size_t limit = kPluginPaneBytes;
    // The copies start with one shared path, and the loop below gives each its own, since a
    // repeated path would be refused for a different reason.
    std::vector<BundleFile> at_count(200, file("x.js"));
    for (std::size_t i = 0; i < at_count.size(); ++i)
        at_count[i].path = "f" + std::to_string(i) + ".js";
    std::vector<BundleFile> over_count = at_count;
    over_count.push_back(BundleFile{"/bad path", "!"});  // never examined: the count comes first

    // The file count is checked before any file, then path before type and type before data, as
    // the cases with several faults at once show. In the estimate case the first file fills the
    // limit, and eight characters of base64 stand for up to six bytes more, so the size error wins
    // although "########" could not be decoded.
    struct Case {
        const char* what;
        std::vector<BundleFile> files;
        std::string error;  // empty: accepted
    } cases[] = {
        {"200 files", at_count, ""},
        {"201 files", over_count, "a plugin pane may have at most 200 files"},
        {"exactly the limit",
         {file("a.js", std::string(limit - 10, 'a')), file("b.js", std::string(10, 'b'))},
         ""},
        {"one byte more",
         {file("a.js", std::string(limit - 10, 'a')), file("b.js", std::string(11, 'b'))},
         "a plugin pane may be at most 2 MiB"},
        {"estimated too large before decoding",
         {file("a.js", std::string(limit, 'a')), BundleFile{"b.js", "########"}},
         "a plugin pane may be at most 2 MiB"},
        {"bad path first",
         {BundleFile{"a//b.js", "!"}},
         "bad file path in a plugin pane: \"a//b.js\""},
        {"a path quoted as the reader sees it",
         {BundleFile{"a\x01\xe2\x80\x8f\xff\t.js", "!"}},
         "bad file path in a plugin pane: \"a\\u{1}\\u{200f}\xef\xbf\xbd\\t.js\""},
        {"type before data",
         {BundleFile{"page.htm", "!"}},
         "file type not allowed in a plugin pane: \"page.htm\""},
        {"line break in base64",
         {BundleFile{"a.js", "aGk=\naGk="}},
         "bad file data in a plugin pane: \"a.js\""},
        {"padding before the last group",
         {BundleFile{"a.js", "aA==aGkh"}},
         "bad file data in a plugin pane: \"a.js\""},
        {"duplicate",
         {file("a.js"), file("b.css"), file("a.js")},
         "duplicate file in a plugin pane: \"a.js\""},
        {"case makes two files", {file("a.js"), file("A.js")}, ""},
        {"empty file", {BundleFile{"empty.txt", ""}}, ""},
        {"a page in capitals", {file("PAGE.HTML")}, ""},
    };
    for (const auto& c : cases) {
        auto got = validate_file_set(c.files, limit, kPluginPaneLabel);
        if (c.error.empty()) {
            // The error is read for the message only when there is one, because calling error() on
            // a success is not allowed.
            EXPECT_TRUE(got.has_value()) << c.what << ": " << (got ? "" : got.error());
        } else {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
        }
    }
    // The same check serves artifacts: the caller passes the limit and the label, and both the "an
    // artifact" and the "4 MiB" of the message follow from them.
    auto artifact = validate_file_set({file("a.js", std::string(kArtifactBytes + 1, 'a'))},
                                      kArtifactBytes, kArtifactLabel);
    ASSERT_FALSE(artifact.has_value());
    EXPECT_EQ(artifact.error(), "an artifact may be at most 4 MiB");

    auto accepted = validate_file_set({file("index.html", "<p>"), BundleFile{"empty.txt", ""}},
                                      limit, kPluginPaneLabel);
    // The accepted set is looked up by path and holds decoded bytes, not the base64 that was sent,
    // with the content type already chosen.
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->at("index.html").bytes, "<p>");
    EXPECT_EQ(accepted->at("index.html").content_type, kHtmlType);
    EXPECT_EQ(accepted->at("empty.txt").bytes, "");
}
