/*
 * Pins what the compiled-in configuration yields: the main window, the content security policy,
 * the updater settings, the package information and the icon, and finally the context assembled
 * from them. Most tests start from the compiled deployment settings and compare the update address
 * with the parsed value, so that it is not repeated here. The parsers of settings and versions are
 * driven by tables of accepted and refused input.
 */
#include "app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "generated_context.hpp"

namespace tarvo::shell {
namespace {

// A parse failure is reported here and gives default settings, so the calling test can go on
// without reading a missing value.
DeploymentSettings sample_deployment() {
    auto settings = parse_deployment_settings(compiled_deployment_settings());
    EXPECT_TRUE(settings) << settings.error();
    return settings.value_or(DeploymentSettings{});
}

TEST(AppConfig, TheWindowListHoldsMainWithItsSizes) {
    auto config = build_app_config(sample_deployment());
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->windows.size(), 1u);
    const MainWindowConfig* main = find_window(*config, "main");
    // Has to be an assertion that stops the test, since the lines below dereference the pointer.
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Tarvo");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(720, 480));
    EXPECT_FALSE(main->create);
    EXPECT_TRUE(main->resizable && main->visible && main->decorations && main->focus);
    EXPECT_FALSE(main->center || main->fullscreen || main->maximized || main->transparent || main->always_on_top);
    EXPECT_FALSE(main->zoom_hotkeys_enabled || main->use_https_scheme);
    // Labels are compared by case, and an unknown one gives null.
    EXPECT_EQ(find_window(*config, "Main"), nullptr);
    EXPECT_EQ(config->product_name, "Tarvo");
    EXPECT_EQ(config->identifier, "app.mube.tarvo");
    EXPECT_EQ(config->frontend_dist, "../dist");
    EXPECT_EQ(config->icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.icns", "icons/icon.ico"}));
}

// Uses made-up origins so that the expected text is fixed. The empty key does no harm because the
// settings are not parsed here. Scripts have no directive of their own in this text; their hashes
// are added for each page when it is served.
TEST(AppConfig, ThePolicyHasItsFiveDirectivesInOrder) {
    const DeploymentSettings deployment{.update_origin = "https://updates.example",
                                        .update_pubkey = "",
                                        .raw_content_origin = "https://raw.example"};
    EXPECT_EQ(content_security_policy(deployment),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' ws://127.0.0.1:* https://raw.example https://updates.example; "
              "frame-src tarvo-plugin://localhost");
}

TEST(AppConfig, UpdaterSettingsComeFromTheDeployment) {
    const DeploymentSettings deployment = sample_deployment();
    auto config = build_app_config(deployment);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->updater.endpoints, std::vector<std::string>{deployment.update_origin + "/tarvo/latest.json"});
    // 152 base64 characters stand for 114 bytes without padding: 114 / 3 * 4 = 152.
    EXPECT_EQ(config->updater.pubkey.size(), 152u);
    EXPECT_EQ(updater_plugin_settings(config->updater),
              nlohmann::json({{"endpoints", {deployment.update_origin + "/tarvo/latest.json"}},
                              {"pubkey", deployment.update_pubkey},
                              {"windows", {{"installMode", "passive"}}}}));
}

TEST(AppConfig, DeploymentSettingsAreChecked) {
    const std::string key = sample_deployment().update_pubkey;
    // 114 bytes of key file, 152 base64 characters, whose key line is missing or not a key.
    auto key_file = [](std::string key_line) {
        std::string text = "untrusted comment: ";
        text += std::string(114 - text.size() - 1 - key_line.size(), 'x') + "\n" + key_line;
        // Room for the 152 characters and the terminating NUL that the encoder adds.
        unsigned char out[160] = {};
        const int n = EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    };
    auto doc = [&](std::string update, std::string pubkey, std::string raw) {
        return nlohmann::json{{"update_origin", update}, {"update_pubkey", pubkey}, {"raw_content_origin", raw}}.dump();
    };
    // An origin may have a port and a trailing slash, but no path, query or user name, and its
    // scheme must be https. The key is refused when it is empty, too short, or of the right length
    // but without a proper key line. A missing field or a document that is no object fails too.
    const struct {
        std::string json;
        bool ok;
    } cases[] = {
        {doc("https://u.example", key, "https://r.example"), true},
        {doc("https://u.example:8443/", key, "https://r.example"), true},
        {doc("http://u.example", key, "https://r.example"), false},
        {doc("https://u.example/tarvo", key, "https://r.example"), false},
        {doc("https://u.example?x", key, "https://r.example"), false},
        {doc("https://user@u.example", key, "https://r.example"), false},
        {doc("u.example", key, "https://r.example"), false},
        {doc("https://u.example", key, "ws://r.example"), false},
        {doc("https://u.example", key.substr(4), "https://r.example"), false},
        {doc("https://u.example", std::string(152, 'A'), "https://r.example"), false},
        {doc("https://u.example", "", "https://r.example"), false},
        {doc("https://u.example", key_file(""), "https://r.example"), false},
        {doc("https://u.example", key_file("RWQAAAAA"), "https://r.example"), false},
        {R"({"update_origin": "https://u.example"})", false},
        {"[]", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_deployment_settings(c.json).has_value(), c.ok) << c.json;
    // The trailing slash is dropped and the port kept, so appending "/tarvo/latest.json" gives a
    // single slash.
    EXPECT_EQ(parse_deployment_settings(doc("https://u.example:8443/", key, "https://r.example"))->update_origin,
              "https://u.example:8443");
}

// Exactly three numbers are needed, without leading zeros, and a "-" or "+" must be followed by
// text. `version` is compared only for accepted input.
TEST(AppConfig, SemanticVersions) {
    const struct {
        std::string_view text;
        bool ok;
        SemVer version;
    } cases[] = {
        {"0.805.1", true, {0, 805, 1, "", ""}},
        {"1.2.3-rc.1+build.5", true, {1, 2, 3, "rc.1", "build.5"}},
        {"10.0.0", true, {10, 0, 0, "", ""}},
        {"01.2.3", false, {}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"1.2.x", false, {}},
        {"1.2.3-", false, {}},
        {"1.2.3+", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_semver(c.text);
        // Stops the test on a mismatch, so the value below is read only when there is one.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*parsed, c.version) << c.text;
        }
    }
}

TEST(AppConfig, PackageInfoAndIcon) {
    auto config = build_app_config(sample_deployment());
    ASSERT_TRUE(config);
    auto package = build_package_info(*config);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->name, "Tarvo");
    EXPECT_EQ(package->version, (SemVer{0, 805, 1, "", ""}));
    EXPECT_EQ(package->description, "Tarvo client");
    EXPECT_EQ(package->crate_name, "tarvo");
    // The version text is parsed when the package information is built, so a two-part version
    // fails at that step.
    config->version = "0.805";
    EXPECT_FALSE(build_package_info(*config));

    const WindowIcon icon = default_window_icon();
    // 4096 bytes at four bytes a pixel are 1024 pixels.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ((std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.begin() + 4)),
              (std::vector<std::uint8_t>{0x16, 0x18, 0x26, 0xff}));
    // Starting at 3 in steps of 4 visits the last byte of each pixel (3, 7, 11 and so on), its
    // alpha: the icon is fully opaque.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 0xff);
}

// Runs the whole chain with the embedded front end, so the blob, settings and access table must
// all parse. The counts 17 and 106 repeat those of the access table tests and change with them.
TEST(GeneratedContext, BuildsWithEveryPart) {
    auto context = build_generated_context();
    ASSERT_TRUE(context) << context.error();
    ASSERT_NE(find_window(context->config, "main"), nullptr);
    EXPECT_EQ(context->access.plugins.size(), 17u);
    EXPECT_EQ(context->access.resolved.allowed.size(), 106u);
    EXPECT_NE(context->assets.find("/index.html"), nullptr);
    EXPECT_TRUE(check_plugin_command(*context, "main", "plugin:event|listen"));
    EXPECT_FALSE(check_plugin_command(*context, "other", "plugin:event|listen"));
}

}  // namespace
}  // namespace tarvo::shell
