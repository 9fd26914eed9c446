#pragma once
// The client's own update: reading the release feed's entry for this platform, offering it only
// when it is strictly newer than the running client, downloading it with a size cap and a time
// limit, checking its minisign signature against the update-signing key and only then replacing
// the executable: a new private file beside it, flushed, made executable and renamed over the
// old one, the folder flushed. Network work is awaitable on the shared runtime; the file step
// blocks.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localdaemon/installer_settings.hpp"

namespace tarvo::conn {

// The feed's platform key of this build.
inline constexpr std::string_view kClientPlatform = "linux-x86_64";

struct ClientUpdateLimits {
    std::uint64_t feed_bytes = 65'536;
    std::chrono::milliseconds feed_time = std::chrono::seconds(15);
    std::uint64_t download_bytes = 268'435'456;  // 256 MiB
    std::chrono::milliseconds download_time = std::chrono::minutes(10);
};

// A published client build: the feed's version and this platform's entry.
struct ClientRelease {
    std::string version;
    std::string url;
    std::string signature;  // a minisign signature file, or its base64
};

// The feed's client build for this platform when its version is strictly newer than `running`
// (both read as MAJOR.MINOR.PATCH); none when it is not, when either version does not read, or
// when the feed names no build for this platform. A feed that cannot be fetched or read, or an
// entry whose address is not on the update host over https, is an error.
boost::asio::awaitable<std::expected<std::optional<ClientRelease>, std::string>>
check_client_release(localdaemon::ReleaseSource source, std::string running,
                     ClientUpdateLimits limits = {});

// The release's feed entry read from a feed body, with the same rules.
std::expected<std::optional<ClientRelease>, std::string> client_release_from_feed(
    std::string_view feed_url, std::string_view body, std::string_view running);

// The files the update server publishes beside the feed for the page to read, each with its
// size cap: the change log and the release manifest.
struct PublishedFile {
    std::string_view name;
    std::uint64_t max_bytes;
};
inline constexpr PublishedFile kPublishedFiles[] = {{"CHANGELOG.md", 524'288},
                                                    {"latest.json", 65'536}};
inline constexpr std::chrono::milliseconds kPublishedFileTime = std::chrono::seconds(15);

// One published file's text; none when its body is over the file's cap.
struct PublishedText {
    std::optional<std::string> text;
};

// Reads the published file `name` (one of kPublishedFiles) beside the source's feed, with the
// source's trust, redirected only onto the update host, within `time_limit`. A name that is not
// published, a failure status, a transport failure or a refused redirect is an error.
boost::asio::awaitable<std::expected<PublishedText, std::string>> read_published_file(
    localdaemon::ReleaseSource source, std::string name,
    std::chrono::milliseconds time_limit = kPublishedFileTime);

struct ClientInstallEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> content_length;  // started
    std::uint64_t chunk_length = 0;               // progress
};
// Called on the transfer's thread.
using ClientInstallEvents = std::function<void(const ClientInstallEvent&)>;

// Downloads the release (started, progress..., finished), checks its signature against the
// source's key, then replaces `target`. On any failure `target` is left as it was and no new
// file remains. The arguments are taken by value: the download outlives its caller's objects.
boost::asio::awaitable<std::expected<void, std::string>> install_client_release(
    localdaemon::ReleaseSource source, ClientRelease release, std::filesystem::path target,
    ClientInstallEvents events, ClientUpdateLimits limits = {});

// Writes `bytes` as a new private file beside `target`, flushes it, makes it 0755, renames it over
// `target` and flushes the folder. The new file is removed on any failure.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const unsigned char> bytes);

}  // namespace tarvo::conn
