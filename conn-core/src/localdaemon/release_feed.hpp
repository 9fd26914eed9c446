#pragma once
// The release feed and the verified download around it: the feed fetch, the rule that an asset
// lies on the update host, the download with its size limit and progress, the minisign check of
// a downloaded file, the target availability check, three file helpers and the display texts of
// `DaemonDownloadError`. Network work is awaitable on the shared runtime; the file helpers block.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/installer_settings.hpp"
#include "os/io_error.hpp"
#include "records.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::uint64_t kFeedLimit = 1'048'576;
inline constexpr int kFeedSeconds = 15;
inline constexpr int kDownloadSeconds = 600;
inline constexpr int kMaxRedirects = 5;

// "the daemon download is larger than the 256 MB limit".
std::string download_too_large_error();

// The feed of the settings: ServerUnreachable (no answer, a 400 to 599 status) or NotAManifest
// (a body that does not read, or one over 1 MiB).
boost::asio::awaitable<std::expected<Manifest, DaemonDownloadError>> fetch_release_feed(
    const InstallerSettings& settings);

// The feed body: a leading byte-order mark is dropped, invalid UTF-8 replaced; then the
// manifest, or NotAManifest with the reader's text.
std::expected<Manifest, DaemonDownloadError> manifest_from_feed_body(std::string_view body,
                                                                     std::string_view content_type = {});

// Whether `asset_url` lies on the feed's host (letter case aside; the port, path and user play
// no part), with the https scheme when `require_https`.
bool asset_url_on_update_host(std::string_view feed_url, std::string_view asset_url, bool require_https);

using DownloadProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// The asset's bytes, at most `limit` of them, or DownloadFailed (the too-large text when over
// the limit). A redirect is followed only onto the update host (else UntrustedHost), at most
// five times.
boost::asio::awaitable<std::expected<std::string, DaemonDownloadError>> download_asset(
    const InstallerSettings& settings, std::string url, std::uint64_t limit, DownloadProgress progress);

// The bytes are signed by the settings' key with the prehashed algorithm; else NotSigned.
std::expected<void, DaemonDownloadError> verify_download_signature(const InstallerSettings& settings,
                                                                   std::span<const unsigned char> bytes,
                                                                   std::string_view signature);

struct LocalDaemonTarget;
// Unavailable with the target's reason, or its label when it has none.
std::expected<void, DaemonDownloadError> require_target_available(const LocalDaemonTarget& target);

// Removes the file (an absent one is fine), creates it anew exclusively, writes and flushes it.
std::expected<void, os::IoError> replace_file_synced(const std::filesystem::path& path,
                                                     std::span<const unsigned char> bytes);
// The same without the removal: the file must not exist.
std::expected<void, os::IoError> create_file_synced(const std::filesystem::path& path,
                                                    std::span<const unsigned char> bytes);
// The folder and its missing parents; an existing folder is fine.
std::expected<void, os::IoError> create_dir_all_checked(const std::filesystem::path& path);

std::string format_daemon_download_error(const DaemonDownloadError& error);

// Bytes of a text, for the helpers above.
inline std::span<const unsigned char> byte_span(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace tarvo::conn::localdaemon
