/*
 * Checks the extension files and key that the build embeds in the program. The files are compared
 * with a fixed order, manifest first, so the parsed first entry can be matched against the
 * embedded key and the id derived from it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chrome_extension_files.hpp"
#include "chromebridge.hpp"

namespace tarvo::shell {
namespace {

TEST(ChromeExtension, EmbeddedFilesCarryTheKeyAndItsId) {
    const auto& files = generated::kChromeExtensionFiles;
    const char* order[] = {"manifest.json", "background.js", "bridge.js", "cookies.js", "messages.js", "storage.js"};
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].first, order[i]);
    const auto manifest = nlohmann::ordered_json::parse(files[0].second);
    EXPECT_EQ(manifest["key"], std::string(generated::kChromeExtensionKey));
    EXPECT_EQ(generated::kChromeExtensionKey.size(), 392u);
    EXPECT_EQ(manifest["manifest_version"], 3);
    EXPECT_EQ(manifest["version"], "0.1.0");
    // The id the build derived is the one Chrome derives from the key.
    auto id = conn::chromebridge::extension_id_from_key(generated::kChromeExtensionKey);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, generated::kChromeExtensionId);
    ASSERT_EQ(id->size(), 32u);
    // Chrome writes an id's hex digits as letters, 0 as a and 15 as p, so 16 bytes give 32
    // characters between a and p.
    for (char c : *id) EXPECT_TRUE(c >= 'a' && c <= 'p') << *id;
}

}  // namespace
}  // namespace tarvo::shell
