/*
 * Checks the deployment settings and derives the client's configuration from them. The path starts
 * at parse_deployment_settings, which demands two https origins and a minisign key;
 * build_app_config then writes those values into the content security policy and the updater
 * settings without checking them again, so its input has to come through the parser.
 * build_package_info works on the finished configuration and splits its version text. Failures
 * come back as text in std::expected, and no state is kept between calls.
 */
#include "app_config.hpp"

#include <boost/url/parse.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

#include "origins.hpp"

namespace tarvo::shell {
namespace {

// Length of the outer base64 text: 152 characters are 38 groups of four and decode to 114 bytes,
// or 112 with two padding signs.
constexpr std::size_t kPubkeyLength = 152;

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
        return std::unexpected("not a semantic version: " + std::string(text));
    return value;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return std::unexpected(std::string("not base64"));
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::unexpected(std::string("not base64"));
    // EVP_DecodeBlock counts each "=" as a zero byte, so the padding is subtracted: "TQ==" gives n
    // = 3 and leaves the one byte "M". The substr stays in range because the text has at least
    // four characters here.
    out.resize(static_cast<std::size_t>(n) - static_cast<std::size_t>(std::ranges::count(text.substr(text.size() - 2), '=')));
    return out;
}

// A minisign public-key file: a comment line and the base64 of "Ed", an 8-byte key id and
// the 32-byte key.
bool is_minisign_pubkey(std::string_view encoded) {
    if (encoded.size() != kPubkeyLength) return false;
    auto file = base64_decode(encoded);
    if (!file) return false;
    std::string_view text = *file;
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos || !text.starts_with("untrusted comment:")) return false;
    std::string_view key_line = text.substr(first + 1);
    if (key_line.ends_with('\n')) key_line.remove_suffix(1);
    // The key is base64 inside base64: the first decoding gave the text lines, this one gives the
    // raw bytes. An empty key line decodes to an empty string without an error and is then refused
    // by its length.
    auto key = base64_decode(key_line);
    return key && key->size() == 42 && key->starts_with("Ed");
}

// "https://host[:port]" with nothing after it, written back in its plain form.
std::expected<std::string, std::string> https_origin(const nlohmann::json& value, std::string_view name) {
    const auto bad = std::unexpected("the deployment setting " + std::string(name) + " is not an https origin");
    if (!value.is_string()) return bad;
    const std::string& text = value.get_ref<const std::string&>();
    auto url = boost::urls::parse_absolute_uri(text);
    if (!url || url->scheme() != "https" || url->encoded_host().empty() || url->has_userinfo() || url->has_query() ||
        url->has_fragment() || !(url->encoded_path().empty() || url->encoded_path() == "/"))
        return bad;
    std::string origin = "https://" + std::string(url->encoded_host());
    if (url->has_port()) origin += ":" + std::string(url->port());
    return origin;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // The build part is cut off before the pre-release because it may hold hyphens itself:
    // "1.2.3+a-b" has the build "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (version.build.empty()) return std::unexpected("not a semantic version: " + std::string(text));
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (version.pre.empty()) return std::unexpected("not a semantic version: " + std::string(text));
    }
    const std::size_t a = core.find('.');
    const std::size_t b = a == std::string_view::npos ? a : core.find('.', a + 1);
    // b is npos both without a dot and with a single one, so "1" and "1.2" are refused here.
    if (b == std::string_view::npos) return std::unexpected("not a semantic version: " + std::string(text));
    auto major = parse_number(core.substr(0, a), text);
    auto minor = parse_number(core.substr(a + 1, b - a - 1), text);
    auto patch = parse_number(core.substr(b + 1), text);
    for (const auto* part : {&major, &minor, &patch})
        if (!*part) return std::unexpected(part->error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::expected<DeploymentSettings, std::string> parse_deployment_settings(std::string_view json) {
    // With exceptions off, malformed JSON yields a discarded value; that is not an object, so the
    // next test covers syntax errors too.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object()) return std::unexpected(std::string("the deployment settings are not a JSON object"));
    // Indexing a const nlohmann object with a missing key is undefined behaviour, so presence is
    // settled before the lookups below.
    for (const char* key : {"update_origin", "update_pubkey", "raw_content_origin"})
        if (!doc.contains(key)) return std::unexpected("the deployment settings lack " + std::string(key));
    auto update = https_origin(doc["update_origin"], "update_origin");
    if (!update) return std::unexpected(update.error());
    auto raw = https_origin(doc["raw_content_origin"], "raw_content_origin");
    if (!raw) return std::unexpected(raw.error());
    const auto& key = doc["update_pubkey"];
    if (!key.is_string() || !is_minisign_pubkey(key.get<std::string>()))
        return std::unexpected(std::string("the deployment setting update_pubkey is not a minisign public key"));
    return DeploymentSettings{.update_origin = *update, .update_pubkey = key.get<std::string>(), .raw_content_origin = *raw};
}

// No script-src is written here, so scripts fall under default-src until
// page_content_security_policy adds a directive with hashes. The ws source admits any port of the
// loopback address.
std::string content_security_policy(const DeploymentSettings& deployment) {
    return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
           "connect-src 'self' ws://127.0.0.1:* " +
           deployment.raw_content_origin + " " + deployment.update_origin + "; frame-src " + std::string(kPluginOrigin);
}

std::expected<AppConfig, std::string> build_app_config(const DeploymentSettings& deployment) {
    AppConfig config;
    config.windows.push_back(MainWindowConfig{});
    config.csp = content_security_policy(deployment);
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    config.updater = UpdaterSettings{.endpoints = {deployment.update_origin + "/tarvo/latest.json"},
                                     .pubkey = deployment.update_pubkey};
    // Parsed for the check alone; the configuration keeps the address as text.
    auto dev = boost::urls::parse_absolute_uri(config.dev_url);
    if (!dev) return std::unexpected("the development page address is not a URL: " + config.dev_url);
    return config;
}

std::expected<PackageInfo, std::string> build_package_info(const AppConfig& config) {
    auto version = parse_semver(config.version);
    if (!version) return std::unexpected(version.error());
    return PackageInfo{.name = config.product_name, .version = *version, .description = "Tarvo client", .crate_name = "tarvo"};
}

nlohmann::json updater_plugin_settings(const UpdaterSettings& settings) {
    // The double braces round installMode matter: nlohmann builds an object from a list of pairs
    // that start with a string, while single braces would give an array of two strings.
    return {{"endpoints", settings.endpoints},
            {"pubkey", settings.pubkey},
            {"windows", {{"installMode", settings.windows_install_mode}}}};
}

// The pointer leads into config.windows, so it holds while config lives and that vector is not
// changed.
const MainWindowConfig* find_window(const AppConfig& config, std::string_view label) {
    auto it = std::ranges::find(config.windows, label, &MainWindowConfig::label);
    return it == config.windows.end() ? nullptr : &*it;
}

WindowIcon default_window_icon() {
    // Bounds are half open: 5 to 15 covers columns 5 to 14. Shapes are painted in list order,
    // later ones over earlier ones, so the dark square has to stay first and the lavender block
    // after the right pane it lies in.
    struct Rect { int x0, y0, x1, y1; std::array<std::uint8_t, 4> colour; };
    constexpr std::array<std::uint8_t, 4> dark{0x16, 0x18, 0x26, 0xff};
    constexpr Rect shapes[] = {
        {0, 0, 32, 32, dark},
        {5, 7, 15, 25, {0x3a, 0x3f, 0x5c, 0xff}},   // left pane
        {17, 7, 27, 25, {0x3a, 0x3f, 0x5c, 0xff}},  // right pane
        {19, 17, 25, 23, {0xb8, 0xa6, 0xf2, 0xff}}, // lavender block
    };
    WindowIcon icon;
    // Four bytes a pixel, row by row: pixel x = 19, y = 17 starts at (17 * 32 + 19) * 4 = 2252 of
    // 4096.
    icon.rgba.resize(WindowIcon::kWidth * WindowIcon::kHeight * 4);
    for (int y = 0; y < WindowIcon::kHeight; ++y)
        for (int x = 0; x < WindowIcon::kWidth; ++x)
            for (const Rect& r : shapes)
                if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)
                    std::ranges::copy(r.colour, icon.rgba.begin() + (y * WindowIcon::kWidth + x) * 4);
    return icon;
}

}  // namespace tarvo::shell
