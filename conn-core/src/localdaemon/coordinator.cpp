/*
 * Fetches the coordinator's capability and the release feed over HTTP and turns the answers into
 * checked records. Both go through `read_bounded_body`, which reduces the outcome of `http_get` to
 * a status with a body or to one error text; the callers then judge the status, parse the JSON and
 * check the version or the asset. `build_shutdown_request` only fills in a request and sends
 * nothing, and `compiled_release_version` runs a local string through the release parsers. The
 * functions share no changing state: the time limit and trust anchor travel in an `UpdateClient`.
 */
#include "localdaemon/coordinator.hpp"

#include <nlohmann/json.hpp>

#include "http_fetch.hpp"
#include "localdaemon/release_feed.hpp"
#include "strict_json.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;

os::IoError other(std::string text) { return os::IoError(os::IoErrorKind::other, std::move(text)); }

constexpr std::string_view kOversized = "oversized update response";

}  // namespace

std::expected<UpdateClient, os::IoError> build_update_client(std::chrono::milliseconds time_limit) {
    // No extra anchor is set at first; `fetch_offered_daemon` adds the one of its release source
    // afterwards.
    return UpdateClient{time_limit, std::nullopt};
}

std::expected<CoordinatorEndpoint, os::IoError> coordinator_endpoint() {
    auto client = build_update_client(kCoordinatorTimeLimit);
    if (!client) return std::unexpected(client.error());
    return CoordinatorEndpoint{"http://127.0.0.1:" + std::to_string(daemon_port()) + "/local/daemon-update",
                               std::move(*client)};
}

// `client` is taken by reference and read when the coroutine first runs, so it must live until the
// result has been awaited.
asio::awaitable<std::expected<BoundedResponse, os::IoError>> read_bounded_body(const UpdateClient& client,
                                                                               std::string url,
                                                                               std::uint64_t limit) {
    FetchRequest request{.url = std::move(url),
                         .profile = FetchProfile::update,
                         .time_limit = client.time_limit,
                         .max_bytes = limit,
                         .extra_anchor_pem = client.extra_anchor_pem};
    auto got = co_await http_get(std::move(request));
    if (got) co_return BoundedResponse{got->status, std::move(got->body)};
    switch (got.error().kind) {
        case FetchError::Kind::status:
            // An error status is turned back into an ordinary response, so that a caller can read
            // 404 as an answer and not as a failed fetch.
            co_return BoundedResponse{got.error().status, {}};
        case FetchError::Kind::too_large:
            co_return std::unexpected(other(std::string(kOversized)));
        case FetchError::Kind::transport:
        // A refused redirect ends like a transport failure: both leave the switch and keep the
        // fetcher's own text.
        case FetchError::Kind::redirect_refused:
            break;
    }
    co_return std::unexpected(other(got.error().text));
}

asio::awaitable<std::expected<std::optional<Capability>, os::IoError>> query_coordinator_capability(
    const CoordinatorEndpoint& endpoint) {
    auto got = co_await read_bounded_body(endpoint.client, endpoint.url, kCapabilityLimit);
    if (!got) co_return std::unexpected(got.error());
    // Must come before the test for 200, or a daemon without a coordinator would be reported as an
    // error. A 500, for example, goes on to the next line and fails.
    if (got->status == 404) co_return std::nullopt;
    if (got->status != 200) co_return std::unexpected(other("coordinator capability refused"));
    auto capability = parse_coordinator_capability(got->body);
    if (!capability) co_return std::unexpected(other(capability.error()));
    // Parsed only as a check; the caller gets the version as the text that was received.
    if (auto version = parse_release_version(capability->version); !version)
        co_return std::unexpected(version.error());
    co_return std::optional<Capability>(std::move(*capability));
}

asio::awaitable<std::expected<std::optional<Capability>, os::IoError>> fetch_coordinator_capability() {
    auto endpoint = coordinator_endpoint();
    if (!endpoint) co_return std::unexpected(endpoint.error());
    auto capability = co_await query_coordinator_capability(*endpoint);
    // A failed query and an absent coordinator pass through unchanged. Only a capability that is
    // present is judged: its `coordinator` must be 1 and its `pid` not 0, which
    // `query_coordinator_capability` does not check.
    if (capability && *capability && ((*capability)->coordinator != 1 || (*capability)->pid == 0))
        co_return std::unexpected(other("unknown coordinator capability"));
    co_return capability;
}

std::expected<ShutdownRequest, os::IoError> build_shutdown_request(const CoordinatorEndpoint& endpoint,
                                                                   std::uint32_t pid) {
    ShutdownRequest request{.url = endpoint.url, .client = endpoint.client};
    // The only variable part is a decimal number, so the JSON needs no escaping: pid 4242 gives
    // {"confirm":true,"pid":4242}.
    request.body = R"({"confirm":true,"pid":)" + std::to_string(pid) + "}";
    return request;
}

std::expected<Capability, std::string> parse_coordinator_capability(std::string_view bytes) {
    return read_capability(bytes);
}

std::expected<void, std::string> parse_empty_reply(std::string_view bytes) {
    // `array_form` is what lets [] through beside {}, and `refuse_unknown` is what makes any
    // member an error. Being static, the schema is built once.
    static const strict_json::Schema empty{.type = strict_json::Schema::Type::record,
                                           .expecting = "struct Empty",
                                           .refuse_unknown = true,
                                           .array_form = true};
    auto read = strict_json::read(bytes, empty);
    if (!read) return std::unexpected(read.error());
    return {};
}

std::expected<Manifest, std::string> parse_release_manifest(std::string_view bytes) {
    return read_manifest(bytes);
}

asio::awaitable<std::expected<OfferedDaemon, os::IoError>> fetch_offered_daemon(const ReleaseSource& source) {
    auto client = build_update_client(kReleaseCheckTimeLimit);
    if (!client) co_return std::unexpected(client.error());
    client->extra_anchor_pem = source.extra_anchor_pem;
    auto got = co_await read_bounded_body(*client, source.feed_url, kReleaseFeedLimit);
    if (!got) co_return std::unexpected(got.error());
    if (got->status != 200) co_return std::unexpected(other("release manifest refused"));
    auto manifest = parse_release_manifest(got->body);
    if (!manifest) co_return std::unexpected(other(manifest.error()));
    // The manifest may lack a daemon section altogether, which is a different failure from a
    // section without this platform.
    if (!manifest->daemon) co_return std::unexpected(other("release has no daemon"));
    const auto asset = manifest->daemon->platforms.find(std::string(kDaemonPlatform));
    if (asset == manifest->daemon->platforms.end())
        co_return std::unexpected(other(std::string(kNoPlatformDaemon)));
    // Checked before the asset is handed out, so a caller gets no URL that failed the comparison
    // with the feed's own URL.
    if (!asset_url_on_update_host(source.feed_url, asset->second.url, true))
        co_return std::unexpected(other("untrusted daemon asset host"));
    // The version is passed on as the feed wrote it, unparsed. `fetch_release_daemon_version`
    // checks it; a direct caller has to do so itself.
    co_return OfferedDaemon{manifest->daemon->version, asset->second};
}

// `source` is taken by value so that the coroutine owns it: `fetch_offered_daemon` holds a
// reference to it while the fetch is suspended.
asio::awaitable<std::expected<std::string, os::IoError>> fetch_release_daemon_version(ReleaseSource source) {
    auto offered = co_await fetch_offered_daemon(source);
    if (!offered) co_return std::unexpected(offered.error());
    if (auto version = parse_release_version(offered->version); !version)
        co_return std::unexpected(version.error());
    co_return offered->version;
}

// Drops the reason for a failure, for callers that only need to know whether the text is a release
// version.
std::optional<ReleaseVersion> try_parse_release_version(std::string_view text) {
    auto version = parse_release_version(text);
    if (!version) return std::nullopt;
    return *version;
}

std::expected<std::string, os::IoError> compiled_release_version(std::string_view version) {
    // Wraps the bare version as a record, so that it passes through `read_root_release`: 1.2.3
    // becomes {"version":"1.2.3"} and a newline.
    const std::string record = nlohmann::json{{"version", version}}.dump() + "\n";
    auto release = read_root_release(record);
    if (!release) return std::unexpected(other(release.error()));
    // parse_release_version already insists on the canonical form of each part.
    if (!parse_release_version(release->version))
        return std::unexpected(other("invalid compiled application release"));
    return release->version;
}

}  // namespace tarvo::conn::localdaemon
