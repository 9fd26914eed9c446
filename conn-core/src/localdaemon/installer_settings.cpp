/*
 * Works out where releases come from and which key signs them, then builds the settings record an
 * installation runs with. A caller first gets a ReleaseSource, in which a non-empty environment
 * variable wins over the compiled value, and passes it to `make_installer_settings`, which parses
 * the key before it fills in anything else. No state is kept between calls: the environment is
 * read again each time.
 */
#include "localdaemon/installer_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "localdaemon/provenance.hpp"

namespace tarvo::conn::localdaemon {
namespace {

constexpr std::size_t kAnchorLimit = 65'536;

// A variable set to nothing counts as unset, so the caller's default applies.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_anchor(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so that a longer file shows itself and is dropped
    // whole instead of being cut to 65,536 bytes.
    std::string text(kAnchorLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty() || text.size() > kAnchorLimit) return std::nullopt;
    return text;
}

}  // namespace

ReleaseSource release_source(std::string_view update_origin, std::string_view update_pubkey) {
    ReleaseSource source;
    std::string origin = env_text("TARVO_RELEASE_ORIGIN").value_or(std::string(update_origin));
    while (origin.ends_with('/')) origin.pop_back();
    // With the trailing slashes gone, an origin ending in "//" still gets a single slash before
    // "tarvo".
    source.feed_url = origin + "/tarvo/latest.json";
    source.signing_key_text = env_text("TARVO_RELEASE_PUBKEY").value_or(std::string(update_pubkey));
    // A file that can't be read, is empty or is too long leaves the anchor unset without an error.
    if (auto ca = env_text("TARVO_RELEASE_CA")) source.extra_anchor_pem = read_anchor(*ca);
    return source;
}

std::uint16_t daemon_port() {
    if (auto text = env_text("TARVO_DAEMON_PORT")) {
        std::uint16_t port = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
        // The whole text must be a number from 1 to 65535: "9800x" stops early, "70000" does not
        // fit 16 bits and "0" is excluded, so each of them gives the default below.
        if (ec == std::errc() && end == text->data() + text->size() && port != 0) return port;
    }
#ifdef _WIN32
    return 9702;
#else
    return 9700;
#endif
}

std::string daemon_addr() { return "127.0.0.1:" + std::to_string(daemon_port()); }

std::expected<void, DaemonDownloadError> with_signing_key(InstallerSettings& settings, std::string_view key_text) {
    auto key = parse_signing_key(key_text);
    if (!key) return std::unexpected(std::move(key.error()));
    // Key and text change together and only after a successful parse; a bad key leaves the
    // settings as they were.
    settings.signing_key = *key;
    settings.signing_key_text = std::string(key_text);
    return {};
}

std::expected<InstallerSettings, DaemonDownloadError> make_installer_settings(std::filesystem::path install_script,
                                                                              std::filesystem::path data_dir,
                                                                              const ReleaseSource& source) {
    InstallerSettings settings;
    if (auto keyed = with_signing_key(settings, source.signing_key_text); !keyed)
        return std::unexpected(std::move(keyed.error()));
    settings.feed_url = source.feed_url;
    settings.install_script = std::move(install_script);
    settings.data_dir = std::move(data_dir);
    settings.daemon_addr = daemon_addr();
    settings.extra_anchor_pem = source.extra_anchor_pem;
    return settings;
}

std::expected<InstallerSettings, DaemonDownloadError> make_installer_settings_cloned(
    const std::filesystem::path& install_script, const std::filesystem::path& data_dir, const ReleaseSource& source) {
    return make_installer_settings(install_script, data_dir, source);
}

}  // namespace tarvo::conn::localdaemon
