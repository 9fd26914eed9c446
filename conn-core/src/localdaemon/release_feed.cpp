/*
 * Fetches the release manifest, downloads an asset, checks a minisign signature and writes bytes
 * durably to disk. Both network calls fill a FetchRequest from the installer settings, await
 * http_get and map its failures to a DaemonDownloadError kind. The feed's host decides where asset
 * redirects may lead. The functions share no state, so the steps are tied together by the caller:
 * download_asset returns bytes whose signature has not been checked, and verify_download_signature
 * must accept them before use.
 */
#include "localdaemon/release_feed.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cerrno>

#include "http_fetch.hpp"
#include "localdaemon/install_targets.hpp"
#include "minisign.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

namespace asio = boost::asio;
using Kind = DaemonDownloadError::Kind;

DaemonDownloadError error_of(Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

// The host as a URL parser serialises it: names lower-cased, IPv6 in brackets.
std::optional<std::string> serialised_host(const boost::urls::url_view& url) {
    // Hosts are compared as text later, so addresses are rebuilt from their parsed form:
    // "[0:0:0:0:0:0:0:1]" and "[::1]" both become "[::1]".
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_string();
        case boost::urls::host_type::ipv6: return "[" + url.host_ipv6_address().to_string() + "]";
        case boost::urls::host_type::name: {
            std::string name = url.host_name();
            // A URL may have an authority with an empty host. Returning no host keeps two such
            // URLs from comparing equal.
            if (name.empty()) return std::nullopt;
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return name;
        }
        default: return std::nullopt;
    }
}

// The charset parameter of a Content-Type, lower-cased; empty when none is named.
std::string charset_of(std::string_view content_type) {
    std::string lower(content_type);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // Eight is the length of "charset=". For `text/plain; Charset="ISO-8859-1"; a=b` the value
    // starts as `"iso-8859-1"; a=b`, is cut at the semicolon and then loses its quotes, giving
    // `iso-8859-1`.
    std::string value = lower.substr(at + 8);
    if (const auto end = value.find_first_of("; "); end != std::string::npos) value.resize(end);
    // The size test stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // A Latin-1 byte equals its code point, so 0xE9 becomes U+00E9. The unsigned type keeps bytes
    // from 0x80 up from turning negative.
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
}

std::expected<void, os::IoError> write_all_synced(const std::filesystem::path& path,
                                                  std::span<const unsigned char> bytes) {
    // O_EXCL makes an existing path an error instead of truncating it. A failure after this open
    // leaves the partly written file in place, so another exclusive create fails until it is
    // removed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os::IoError::from_system(os::last_system_error()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is captured before close, which may overwrite errno.
            auto error = os::IoError::from_system(os::last_system_error());
            ::close(fd);
            return std::unexpected(std::move(error));
        }
        // A write may take fewer bytes than asked: with 10 bytes and a first result of 4, the next
        // call starts at offset 4 with 6 left.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        auto error = os::IoError::from_system(os::last_system_error());
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(os::IoError::from_system(os::last_system_error()));
    return {};
}

}  // namespace

// The figure is fixed text, not derived from the limit passed to download_asset; the two have to
// change together.
std::string download_too_large_error() { return "the daemon download is larger than the 256 MB limit"; }

std::expected<Manifest, DaemonDownloadError> manifest_from_feed_body(std::string_view body,
                                                                     std::string_view content_type) {
    std::string text;
    // A byte-order mark outranks the header: a marked body is read as UTF-8 even when the content
    // type names latin1.
    if (body.starts_with("\xEF\xBB\xBF")) {
        text = decode_utf8_lossy(body.substr(3));
    } else {
        const std::string charset = charset_of(content_type);
        text = charset == "iso-8859-1" || charset == "latin1" ? latin1_to_utf8(body) : decode_utf8_lossy(body);
    }
    auto manifest = read_manifest(text);
    if (!manifest) return std::unexpected(error_of(Kind::NotAManifest, manifest.error()));
    return std::move(*manifest);
}

asio::awaitable<std::expected<Manifest, DaemonDownloadError>> fetch_release_feed(const InstallerSettings& settings) {
    FetchRequest request;
    request.url = settings.feed_url;
    request.time_limit = std::chrono::seconds(kFeedSeconds);
    request.max_bytes = kFeedLimit;
    request.extra_anchor_pem = settings.extra_anchor_pem;
    // Only the number of redirects is bounded for the feed; the host rule is set for assets alone.
    request.max_redirects = kMaxRedirects;
    auto response = co_await http_get(std::move(request));
    if (!response) {
        if (response.error().kind == FetchError::Kind::too_large)
            co_return std::unexpected(error_of(Kind::NotAManifest, "oversized update response"));
        co_return std::unexpected(error_of(Kind::ServerUnreachable, response.error().text));
    }
    co_return manifest_from_feed_body(response->body, response->content_type);
}

bool asset_url_on_update_host(std::string_view feed_url, std::string_view asset_url, bool require_https) {
    // An absolute URI has no fragment, so a URL with a "#" part fails to parse and is refused, as
    // is a relative one.
    auto feed = boost::urls::parse_absolute_uri(feed_url);
    auto asset = boost::urls::parse_absolute_uri(asset_url);
    if (!feed || !asset) return false;
    // The scheme requirement covers the asset only; the feed's own scheme is not examined.
    if (require_https && asset->scheme_id() != boost::urls::scheme::https) return false;
    if (!feed->has_authority() || !asset->has_authority()) return false;
    auto a = serialised_host(*feed);
    auto b = serialised_host(*asset);
    return a && b && *a == *b;
}

// The host rule runs here on redirect targets, while the starting `url` is requested as given, so
// the caller has to apply asset_url_on_update_host to it first. The awaitable starts running only
// when awaited, so `settings` must still be alive then.
asio::awaitable<std::expected<std::string, DaemonDownloadError>> download_asset(const InstallerSettings& settings,
                                                                                std::string url, std::uint64_t limit,
                                                                                DownloadProgress progress) {
    FetchRequest request;
    request.url = std::move(url);
    request.time_limit = std::chrono::seconds(kDownloadSeconds);
    request.max_bytes = limit;
    request.progress = std::move(progress);
    request.extra_anchor_pem = settings.extra_anchor_pem;
    request.max_redirects = kMaxRedirects;
    const bool https = !settings.allow_plain_http;
    // The feed URL is captured by copy, so the callback does not depend on the lifetime of
    // `settings`.
    request.redirect_allowed = [feed = settings.feed_url, https](const std::string& target) {
        return asset_url_on_update_host(feed, target, https);
    };
    auto response = co_await http_get(std::move(request));
    if (!response) {
        switch (response.error().kind) {
            case FetchError::Kind::too_large:
                co_return std::unexpected(error_of(Kind::DownloadFailed, download_too_large_error()));
            case FetchError::Kind::redirect_refused: co_return std::unexpected(error_of(Kind::UntrustedHost));
            default: co_return std::unexpected(error_of(Kind::DownloadFailed, response.error().text));
        }
    }
    co_return std::move(response->body);
}

std::expected<void, DaemonDownloadError> verify_download_signature(const InstallerSettings& settings,
                                                                   std::span<const unsigned char> bytes,
                                                                   std::string_view signature) {
    // Every failing stage gives this same NotSigned error without a text, from bad base64 to a
    // signature that does not match.
    const auto refused = std::unexpected(error_of(Kind::NotSigned));
    auto decoded = decode_base64_text(signature);
    if (!decoded) return refused;
    const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    // Only validity matters here: the decoded result is dropped and the parser reads the original
    // bytes.
    if (!decode_utf8(text)) return refused;
    auto parsed = minisign::parse_signature_file(text);
    if (!parsed) return refused;
    if (!minisign::verify(settings.signing_key, *parsed, bytes)) return refused;
    return {};
}

std::expected<void, DaemonDownloadError> require_target_available(const LocalDaemonTarget& target) {
    if (target.available) return {};
    return std::unexpected(error_of(Kind::Unavailable, target.reason.value_or(target.label)));
}

std::expected<void, os::IoError> replace_file_synced(const std::filesystem::path& path,
                                                     std::span<const unsigned char> bytes) {
    // The exclusive create below needs the name to be free. The old content is gone before the new
    // is written, so a failure in between leaves no file or a partial one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(os::IoError::from_system(os::last_system_error()));
    return write_all_synced(path, bytes);
}

std::expected<void, os::IoError> create_file_synced(const std::filesystem::path& path,
                                                    std::span<const unsigned char> bytes) {
    return write_all_synced(path, bytes);
}

std::expected<void, os::IoError> create_dir_all_checked(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(os::IoError::from_system(os::system_error(ec.value())));
    return {};
}

std::string format_daemon_download_error(const DaemonDownloadError& error) { return to_string(error); }

}  // namespace tarvo::conn::localdaemon
