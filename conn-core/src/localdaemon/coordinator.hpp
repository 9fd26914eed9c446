#pragma once
// The HTTP side of the local daemon update: the update coordinator the native daemon serves on
// its loopback port (which process it is and which version it runs; the shutdown request the
// update sends it), the release check of the daemon version the feed offers, and the release
// version of this build. Both clients use no proxy, not even one named in the environment,
// and follow no redirects; every response body is bounded. Every failure is an I/O error of
// kind other whose text is the sentence a caller shows or logs. Awaitable on the caller's
// runtime; the parsers are pure. Any thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/installer_settings.hpp"
#include "localdaemon/provenance.hpp"
#include "os/io_error.hpp"
#include "records.hpp"

namespace tarvo::conn::localdaemon {

inline constexpr std::uint64_t kCapabilityLimit = 4'096;
inline constexpr std::uint64_t kReleaseFeedLimit = 1'048'576;
inline constexpr std::chrono::milliseconds kCoordinatorTimeLimit{5'000};
inline constexpr std::chrono::milliseconds kReleaseCheckTimeLimit{15'000};
inline constexpr std::chrono::milliseconds kDaemonDownloadTimeLimit{600'000};

// The feed names no daemon build for this build's platform.
#ifdef _WIN32
inline constexpr std::string_view kNoPlatformDaemon = "release has no Windows daemon";
#else
inline constexpr std::string_view kNoPlatformDaemon = "release has no Linux daemon";
#endif

// The update client: a whole-request time limit, and the extra trust anchor of the release
// source when it names one.
struct UpdateClient {
    std::chrono::milliseconds time_limit{};
    std::optional<std::string> extra_anchor_pem;
};
std::expected<UpdateClient, os::IoError> build_update_client(std::chrono::milliseconds time_limit);

struct CoordinatorEndpoint {
    std::string url;  // "http://127.0.0.1:{daemon port}/local/daemon-update"
    UpdateClient client;
};
std::expected<CoordinatorEndpoint, os::IoError> coordinator_endpoint();

// A status with the body read, within `limit` bytes: a declared length over it fails before any
// body byte, a body that grows over it while it is read fails too, both "oversized update
// response". An error status (400 to 599) comes back without its body.
struct BoundedResponse {
    long status = 0;
    std::string body;
};
boost::asio::awaitable<std::expected<BoundedResponse, os::IoError>> read_bounded_body(
    const UpdateClient& client, std::string url, std::uint64_t limit);

// The capability `endpoint` answers, its version a canonical one; none when it has no
// coordinator (404). Whose capability it is, the caller checks.
boost::asio::awaitable<std::expected<std::optional<Capability>, os::IoError>> query_coordinator_capability(
    const CoordinatorEndpoint& endpoint);

// The running daemon's coordinator capability; none when it has no coordinator (404).
boost::asio::awaitable<std::expected<std::optional<Capability>, os::IoError>>
fetch_coordinator_capability();

// The shutdown request of the outgoing daemon `pid`, ready to send; building it reads nothing
// from the network.
struct ShutdownRequest {
    std::string url;
    UpdateClient client;
    std::string method = "POST";
    std::string content_type = "application/json";
    std::string body;  // {"confirm":true,"pid":N}
};
std::expected<ShutdownRequest, os::IoError> build_shutdown_request(const CoordinatorEndpoint& endpoint,
                                                                   std::uint32_t pid);

// The JSON readings of the coordinator's answers and of the feed, followed by white space only;
// the failure is the reader's text.
std::expected<Capability, std::string> parse_coordinator_capability(std::string_view bytes);
// {} or [] only; a member is "unknown field `{key}`, there are no fields".
std::expected<void, std::string> parse_empty_reply(std::string_view bytes);
std::expected<Manifest, std::string> parse_release_manifest(std::string_view bytes);

// The daemon build the release feed of `source` offers for this platform: its version as the
// feed gives it and its asset, which lies on the feed's host over HTTPS. Nothing is downloaded.
struct OfferedDaemon {
    std::string version;
    Asset asset;
};
boost::asio::awaitable<std::expected<OfferedDaemon, os::IoError>> fetch_offered_daemon(const ReleaseSource& source);

// The daemon version the release feed of `source` offers for this platform. Nothing is
// downloaded.
boost::asio::awaitable<std::expected<std::string, os::IoError>> fetch_release_daemon_version(
    ReleaseSource source);

std::optional<ReleaseVersion> try_parse_release_version(std::string_view text);

// The release version of this build from its compiled release record {"version": VERSION}:
// three canonical decimal parts, else "invalid compiled application release".
std::expected<std::string, os::IoError> compiled_release_version(std::string_view version);

}  // namespace tarvo::conn::localdaemon
