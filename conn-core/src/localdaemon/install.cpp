/*
 * Runs one daemon installation from target id to installed version. The public coroutine finds the
 * target, resolves the settings and awaits the inner one, which does the local checks, reads the
 * release feed, downloads the asset and verifies its signature before either placement receives
 * the bytes. The native and WSL routes part twice: native has extra checks before the network is
 * used and a provenance check after the signature. Failures travel up as a typed download error
 * and become one text, which is both emitted and returned.
 */
#include "localdaemon/install.hpp"

#include <memory>
#include <mutex>

#include "localdaemon/native_windows/launcher.hpp"
#include "localdaemon/normal_start.hpp"
#include "localdaemon/provenance.hpp"
#include "localdaemon/release_feed.hpp"
#include "localdaemon/wsl_install.hpp"
#include "text.hpp"

namespace tarvo::conn::localdaemon {
namespace {

using Kind = DaemonDownloadError::Kind;
using Failure = std::unexpected<DaemonDownloadError>;

// Carries a step error as finished text under the Script kind. Its detail, the program output,
// does not survive this conversion, because to_string uses only the step and the message.
DaemonDownloadError script_error(NativeInstallError error) {
    return {Kind::Script, to_string(error)};
}

// Steps 3 to 12 of an installation, for a found target and resolved settings.
boost::asio::awaitable<std::expected<std::string, DaemonDownloadError>> install_with(
    const InstallRequest& request, const LocalDaemonTarget& target,
    const InstallerSettings& settings) {
    if (auto available = require_target_available(target); !available)
        co_return Failure(available.error());
    const bool native = target.kind == LocalDaemonTargetKind::Native;
    std::optional<WindowsInstallPaths> paths;
    // The native checks run before the feed is fetched, so an installation that cannot go ahead
    // here ends without a download.
    if (native) {
        auto dir = require_windows_install_dir(settings);
        if (!dir) co_return Failure(dir.error());
        paths = *dir;
        if (auto context = require_start_context_step(*paths); !context)
            co_return Failure(script_error(context.error()));
        // The native branch dereferences trusted_release when it checks provenance after the
        // download. A WSL installation never reads it and may leave it unset.
        if (!settings.trusted_release)
            co_return Failure(DaemonDownloadError{
                Kind::Unavailable,
                "the native installer requires the caller's trusted release version"});
        if (auto profile = check_launcher_profile_path(fixed_paths_of(*paths)))
            co_return Failure(script_error(*profile));
        if (auto free = co_await check_daemon_port_free(settings.daemon_addr, kPortCheckBase);
            !free)
            co_return Failure(script_error(free.error()));
    }
    const std::string platform = native ? kDaemonPlatform : kWslPlatform;

    auto manifest = co_await fetch_release_feed(settings);
    if (!manifest) co_return Failure(manifest.error());
    // The platform must be present before the at() below, which would throw for a missing key. The
    // key itself becomes the error's text.
    if (!manifest->daemon || !manifest->daemon->platforms.contains(platform))
        co_return Failure(DaemonDownloadError{Kind::NoBuild, platform});
    // block and asset refer into manifest, which must stay alive and unmodified until the version
    // is returned.
    const DaemonBlock& block = *manifest->daemon;
    const Asset& asset = block.platforms.at(platform);
    // The URL comes from the feed, so it is checked against the feed's own URL before anything is
    // requested from it. The last argument is false only when the settings allow plain HTTP.
    if (!asset_url_on_update_host(settings.feed_url, asset.url, !settings.allow_plain_http))
        co_return Failure(DaemonDownloadError{Kind::UntrustedHost, ""});

    // The progress hook runs on the transfer's thread; the last count it reported is read here
    // once the download has ended.
    struct Reported {
        std::mutex lock;
        std::uint64_t downloaded = 0;
        std::optional<std::uint64_t> total;
    };
    // Shared ownership lets the hook's copies and this coroutine use the same record, whichever of
    // them is released last.
    auto reported = std::make_shared<Reported>();
    auto emit = request.emit;
    DownloadProgress progress = [emit, reported](std::uint64_t downloaded,
                                                 std::optional<std::uint64_t> total) {
        {
            // The lock covers only the two assignments and is released before the emitter runs, so
            // a slow receiver does not hold it.
            std::lock_guard guard(reported->lock);
            reported->downloaded = downloaded;
            reported->total = total;
        }
        emit_install_stage(emit, InstallStage::downloading(downloaded, total));
    };
    std::string url = asset.url;
    auto bytes = co_await download_asset(settings, url, settings.max_download_bytes, progress);
    if (!bytes) co_return Failure(bytes.error());
    {
        std::lock_guard guard(reported->lock);
        // Makes the last downloading event carry the full size. If the hook last reported 900 and
        // 1000 bytes arrived, one more event with 1000 goes out; if it already reported 1000, none
        // does.
        if (reported->downloaded != bytes->size())
            emit_install_stage(request.emit,
                               InstallStage::downloading(bytes->size(), reported->total));
    }

    emit_install_stage(request.emit, InstallStage::of(InstallStage::Kind::Verifying));
    const auto image = byte_span(*bytes);
    if (auto signed_bytes = verify_download_signature(settings, image, asset.signature);
        !signed_bytes)
        co_return Failure(signed_bytes.error());

    if (!native) {
        auto placed = co_await place_wsl_daemon(settings, target, image, request.emit);
        if (!placed) co_return Failure(placed.error());
        co_return block.version;
    }
    auto provenance = verify_daemon_download(image, asset, block.version, *settings.trusted_release,
                                             settings.signing_key_text);
    if (!provenance)
        co_return Failure(script_error(step_error("verify", to_string(provenance.error()), "")));
    // The generation keeps the signature file itself, as minisign wrote it.
    const auto decoded = decode_base64_text(asset.signature);
    // A signature that does not decode as base64 is kept as the feed gave it.
    const std::string signature_text =
        decoded ? std::string(decoded->begin(), decoded->end()) : asset.signature;
    VerifiedDownload download{image, signature_text, std::move(*provenance)};
    StartTimings timings = request.timings.value_or(standard_start_timings(settings.daemon_addr));
    auto placed =
        co_await place_windows_daemon(*paths, download, timings, request.emit, request.terminate);
    if (!placed) co_return Failure(script_error(placed.error()));
    co_return block.version;
}

}  // namespace

StartTimings standard_start_timings(std::string daemon_addr) {
    return StartTimings{.daemon_addr = std::move(daemon_addr)};
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_daemon_install(
    InstallRequest request) {
    auto target = co_await find_local_daemon_target(request.target_id);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto settings = resolve_installer_settings(request.context);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    // install_with takes its arguments by reference. They live in this coroutine's frame, which
    // stays suspended until the awaited call ends.
    auto installed = co_await install_with(request, *target, *settings);
    if (!installed) {
        const std::string text = format_daemon_download_error(installed.error());
        emit_install_stage(request.emit, InstallStage::failed(text));
        co_return std::unexpected(text);
    }
    emit_install_stage(request.emit, InstallStage::of(InstallStage::Kind::Done));
    co_return std::move(*installed);
}

}  // namespace tarvo::conn::localdaemon
