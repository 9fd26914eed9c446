/*
 * Finds, downloads and installs a newer client build, and reads the texts published beside the
 * feed. The network calls build their requests through release_request, which confines redirects
 * to the update host. A check turns the feed body into an optional ClientRelease, which a caller
 * passes on to install_client_release; that downloads the build, reports progress, verifies the
 * signature and hands the bytes to replace_executable. Errors are plain sentences, while an empty
 * optional means there is nothing to offer.
 */
#include "client_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "http_fetch.hpp"
#include "localdaemon/provenance.hpp"
#include "localdaemon/release_feed.hpp"
#include "random_token.hpp"

namespace tarvo::conn {
namespace {

namespace ld = localdaemon;

// The reason for a parse failure is dropped, because the caller treats an unreadable version as no
// update, not as an error.
std::optional<ld::ReleaseVersion> version_of(std::string_view text) {
    auto parsed = ld::parse_exact_release_version(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// `limit` matters only for too_large and is shown in whole units of 1048576 bytes: 268435456 gives
// 256. A caller that handles too_large itself can pass 0, as check_client_release does.
std::string fetch_error_text(const FetchError& error, std::uint64_t limit) {
    switch (error.kind) {
        case FetchError::Kind::too_large:
            return "the client update is larger than the " + std::to_string(limit / 1'048'576) +
                   " MB limit";
        case FetchError::Kind::redirect_refused:
            return "the client update was redirected off the update server";
        default:
            return error.text;
    }
}

// A GET of the update host, redirected only onto it.
FetchRequest release_request(const ld::ReleaseSource& source, std::string url,
                             std::uint64_t max_bytes, std::chrono::milliseconds time_limit) {
    FetchRequest request;
    request.url = std::move(url);
    request.time_limit = time_limit;
    request.max_bytes = max_bytes;
    request.extra_anchor_pem = source.extra_anchor_pem;
    // The feed address is copied into the callback, which is used after this function and its
    // `source` reference are gone.
    request.redirect_allowed = [feed = source.feed_url](const std::string& to) {
        return ld::asset_url_on_update_host(feed, to, true);
    };
    return request;
}

std::string system_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::optional<ClientRelease>, std::string> client_release_from_feed(
    std::string_view feed_url, std::string_view body, std::string_view running) {
    // With exceptions turned off, malformed JSON gives a discarded value, which fails the
    // is_object test. The `contains` tests must precede each lookup, since operator[] on a const
    // object requires the key to exist.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string())
        return std::unexpected(std::string("the update feed is not a release manifest"));
    const std::string version = doc["version"].get<std::string>();
    auto offered = version_of(version);
    auto current = version_of(running);
    // Equal versions offer nothing, and neither does an older feed, so this path never downgrades
    // the client. Platform entries are looked at only for a newer version.
    if (!offered || !current || !(*offered > *current)) return std::nullopt;
    if (!doc.contains("platforms") || !doc["platforms"].is_object()) return std::nullopt;
    const auto& platforms = doc["platforms"];
    const auto entry = platforms.find(std::string(kClientPlatform));
    if (entry == platforms.end() || !entry->is_object()) return std::nullopt;
    const auto url = entry->find("url");
    const auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() ||
        !signature->is_string())
        return std::nullopt;
    // Unlike a missing entry, an address elsewhere is an error, so the user hears of it instead of
    // seeing no update.
    if (!ld::asset_url_on_update_host(feed_url, url->get<std::string>(), true))
        return std::unexpected(
            std::string("the client update's address is not on the update server"));
    return ClientRelease{version, url->get<std::string>(), signature->get<std::string>()};
}

boost::asio::awaitable<std::expected<std::optional<ClientRelease>, std::string>>
check_client_release(ld::ReleaseSource source, std::string running, ClientUpdateLimits limits) {
    auto answer = co_await http_get(
        release_request(source, source.feed_url, limits.feed_bytes, limits.feed_time));
    if (!answer) {
        // Handled here because this limit is given in bytes: 65536 would otherwise have to be
        // worded in megabytes.
        if (answer.error().kind == FetchError::Kind::too_large)
            co_return std::unexpected(std::string("the update feed is larger than ") +
                                      std::to_string(limits.feed_bytes) + " bytes");
        co_return std::unexpected("the update feed could not be read: " +
                                  fetch_error_text(answer.error(), 0));
    }
    co_return client_release_from_feed(source.feed_url, answer->body, running);
}

boost::asio::awaitable<std::expected<PublishedText, std::string>> read_published_file(
    ld::ReleaseSource source, std::string name, std::chrono::milliseconds time_limit) {
    // Only a listed name may become part of the address below. The pointer stays valid across the
    // wait because the table is static.
    const PublishedFile* file = nullptr;
    for (const PublishedFile& known : kPublishedFiles)
        if (known.name == name) file = &known;
    if (file == nullptr)
        co_return std::unexpected("the update server publishes no file \"" + name + "\"");
    // Beside the feed: the feed's folder on the update host.
    const std::string url = source.feed_url.substr(0, source.feed_url.rfind('/') + 1) + name;
    auto answer = co_await http_get(release_request(source, url, file->max_bytes, time_limit));
    if (!answer) {
        // A file over its cap is a success without text, so the caller can tell it from a failed
        // read.
        if (answer.error().kind == FetchError::Kind::too_large) co_return PublishedText{};
        if (answer.error().kind == FetchError::Kind::redirect_refused)
            co_return std::unexpected(name + " was redirected off the update server");
        co_return std::unexpected(name + " could not be read: " + answer.error().text);
    }
    // An answer with a failure status still arrives as an answer, so without this test an error
    // page would pass for the file's text.
    if (answer->status < 200 || answer->status > 299)
        co_return std::unexpected(name + " could not be read: HTTP status " +
                                  std::to_string(answer->status));
    co_return PublishedText{std::move(answer->body)};
}

boost::asio::awaitable<std::expected<void, std::string>> install_client_release(
    ld::ReleaseSource source, ClientRelease release, std::filesystem::path target,
    ClientInstallEvents events, ClientUpdateLimits limits) {
    // The release is a plain value from the caller, so its address is checked again and not
    // assumed to come from client_release_from_feed.
    if (!ld::asset_url_on_update_host(source.feed_url, release.url, true))
        co_return std::unexpected(
            std::string("the client update's address is not on the update server"));
    // What was told so far, shared with the transfer's thread.
    struct Told {
        std::atomic<bool> started{false};
        std::atomic<std::uint64_t> bytes{0};
    };
    auto told = std::make_shared<Told>();
    // Turns running totals into events. The first call sends started, and each growth sends the
    // difference: totals of 4096 and then 10000 give chunks of 4096 and 5904. A repeated total
    // sends no progress.
    auto tell = [events, told](std::uint64_t total, std::optional<std::uint64_t> declared) {
        if (!told->started.exchange(true))
            events({.kind = ClientInstallEvent::Kind::started, .content_length = declared});
        const std::uint64_t before = told->bytes.exchange(total);
        if (total > before)
            events({.kind = ClientInstallEvent::Kind::progress, .chunk_length = total - before});
    };
    FetchRequest request =
        release_request(source, release.url, limits.download_bytes, limits.download_time);
    // The request gets a copy; both copies share `told`, so the call after the download continues
    // the same count.
    request.progress = tell;
    auto answer = co_await http_get(std::move(request));
    if (!answer) {
        if (answer.error().kind == FetchError::Kind::too_large)
            co_return std::unexpected(fetch_error_text(answer.error(), limits.download_bytes));
        co_return std::unexpected("the client update could not be downloaded: " +
                                  fetch_error_text(answer.error(), limits.download_bytes));
    }
    const std::string& bytes = answer->body;
    // Makes up for whatever the transfer did not report: started if it was never sent, and any
    // remaining bytes. finished then marks the end of the download, ahead of the signature check,
    // so it does not mean the client is installed.
    tell(bytes.size(), answer->declared);
    events({.kind = ClientInstallEvent::Kind::finished});
    // Nothing is written as a program before the signature holds.
    auto signed_ok = ld::verify_signed_bytes(ld::byte_span(bytes), release.signature,
                                             limits.download_bytes, source.signing_key_text);
    if (!signed_ok)
        co_return std::unexpected(
            std::string("the client update is not signed by the update-signing key"));
    co_return replace_executable(target, ld::byte_span(bytes));
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const unsigned char> bytes) {
    // A bare file name has an empty parent, which stands for the current folder.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const std::string name = target.filename().string();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(system_text("the client's folder could not be opened"));
    auto token = random_hex_token(8);
    if (!token) {
        ::close(dir);
        return std::unexpected(token.error());
    }
    // The leading dot hides the file, and the random token keeps two updates from choosing the
    // same name.
    const std::string temp = "." + name + ".update-" + *token;
    const int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The text is built before the close, which can overwrite errno.
        auto error = system_text("the client update could not be written");
        ::close(dir);
        return std::unexpected(error);
    }
    // Removes the new file and closes the folder, but not `fd`, which must already be closed by
    // the time this runs.
    auto fail = [&](const char* what) {
        auto error = system_text(what);
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return std::unexpected(error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the data, so `done` moves on by what was accepted; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return fail("the client update could not be written");
        }
        done += static_cast<std::size_t>(n);
    }
    // The contents are flushed before the rename; otherwise a crash could leave the client's name
    // on a file whose data never reached the disk. fchmod sets 0755 exactly, as the umask does not
    // apply to it.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
        ::close(fd);
        return fail("the client update could not be written");
    }
    // Closing can still report a delayed write error, so its result is checked before the old
    // client is replaced.
    if (::close(fd) != 0) return fail("the client update could not be written");
    // Both names are in the same open folder, so the swap is a single step, and a running client
    // keeps its old file.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return fail("the client could not be replaced");
    // The rename itself is kept once the folder is flushed; a failure here leaves the new build.
    const bool flushed = ::fsync(dir) == 0;
    auto error = flushed ? std::string() : system_text("the client's folder could not be flushed");
    ::close(dir);
    if (!flushed) return std::unexpected(error);
    return {};
}

}  // namespace tarvo::conn
