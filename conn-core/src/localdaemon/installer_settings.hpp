#pragma once
// The installer's settings: where releases come from, the key that signs them, where the
// installed daemon lives and the address it serves. Built afresh for every command call and
// read-only afterwards. `release_source` is the one reader of the release settings and of their
// test overrides. Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/install_paths.hpp"
#include "minisign.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::uint64_t kDaemonDownloadLimit = 268'435'456;  // 256 MiB

// Where the release feed is and which key signs it.
struct ReleaseSource {
    std::string feed_url;          // the update origin and "/tarvo/latest.json"
    std::string signing_key_text;  // base64 of a minisign public-key file
    // PEM certificates trusted beside the system store when fetching releases (tests only).
    std::optional<std::string> extra_anchor_pem;
};

// The compiled update origin and key, unless TARVO_RELEASE_ORIGIN or TARVO_RELEASE_PUBKEY say
// otherwise; TARVO_RELEASE_CA names a PEM file (at most 64 KiB) of an extra trust anchor.
ReleaseSource release_source(std::string_view update_origin, std::string_view update_pubkey);

// The native daemon's loopback port: 9702 on Windows, 9700 here (the page's "local" machine),
// unless TARVO_DAEMON_PORT names another.
std::uint16_t daemon_port();
// "127.0.0.1:" and daemon_port().
std::string daemon_addr();

struct InstallerSettings {
    std::string feed_url;
    std::filesystem::path install_script;
    std::filesystem::path data_dir;
    minisign::PublicKey signing_key;
    std::string signing_key_text;  // the key as given, for the provenance checks
    std::optional<WindowsInstallPaths> windows;
    std::optional<std::string> trusted_release;
    std::string daemon_addr;
    std::uint64_t max_download_bytes = kDaemonDownloadLimit;
    bool allow_plain_http = false;
    std::optional<std::string> extra_anchor_pem;
};

// The record with its defaults, or the key's parse error.
std::expected<InstallerSettings, DaemonDownloadError> make_installer_settings(std::filesystem::path install_script,
                                                                              std::filesystem::path data_dir,
                                                                              const ReleaseSource& source);
std::expected<InstallerSettings, DaemonDownloadError> make_installer_settings_cloned(
    const std::filesystem::path& install_script, const std::filesystem::path& data_dir, const ReleaseSource& source);

// Puts the key of `key_text` into the settings: "malformed signing key" or
// "malformed signing key ({why})" as Unavailable.
std::expected<void, DaemonDownloadError> with_signing_key(InstallerSettings& settings, std::string_view key_text);

}  // namespace tarvo::conn::localdaemon
