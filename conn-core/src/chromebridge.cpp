/*
 * Sets up the Chrome bridge in one pass driven by set_up_chrome_bridge, with the other public
 * functions serving as its steps. The config folder and the daemon address are checked before any
 * network work, and the downloaded program's signature is checked before the program is placed.
 * The file steps then follow their dependencies: the placed program's path goes into the host
 * manifest, the manifest is copied to the browsers' folders, and the bridge settings come last. A
 * failed step ends the set-up with a ChromeBridgeError, which to_string puts into words.
 */
#include "chromebridge.hpp"

#include <arpa/inet.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "localdaemon/install_paths.hpp"
#include "localdaemon/release_feed.hpp"
#include "text.hpp"

namespace tarvo::conn::chromebridge {
namespace {

namespace fs = std::filesystem;
using Kind = ChromeBridgeError::Kind;
using localdaemon::DaemonDownloadError;

constexpr std::size_t kManifestReadLimit = 65'536;
constexpr const char* kPlaceStep = "place the bridge program";

// The step must be a verb phrase, because to_string puts it after "could not": kPlaceStep gives
// "could not place the bridge program (...)".
ChromeBridgeError io(std::string step, std::string message) { return {Kind::Io, std::move(message), std::move(step)}; }

ChromeBridgeError io(std::string step, const os::IoError& error) { return io(std::move(step), error.text()); }

// Decimal digits only, at most 65535.
bool strict_port(std::string_view text) {
    // Five digits reach at most 99999, so the sum below cannot overflow and the last comparison
    // can refuse 65536. Port 0 passes.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// As the standard unsigned parser reads a port: an optional "+", then digits.
bool lenient_port(std::string_view text) {
    // Only one sign is dropped: "++80" still fails in strict_port, and so does a lone "+", which
    // leaves an empty text.
    if (text.starts_with('+')) text.remove_prefix(1);
    return strict_port(text);
}

// Answers whether `address` is an IP socket address at all, and in `loopback` whether it is one
// of this computer.
bool parse_socket_address(std::string_view address, bool& loopback) {
    // Brackets mark an IPv6 address, as in "[::1]:8080"; what follows "]:" must be a port.
    // `loopback` is written only when the answer is true.
    if (address.starts_with('[')) {
        const auto close = address.find("]:");
        if (close == std::string_view::npos || !strict_port(address.substr(close + 2))) return false;
        // inet_pton needs a null-terminated string, which a string_view does not promise.
        const std::string ip(address.substr(1, close - 1));
        in6_addr v6{};
        if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return false;
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mapped, mapped + 12, v6.s6_addr)) {
            loopback = v6.s6_addr[12] == 127;
        } else {
            loopback = IN6_IS_ADDR_LOOPBACK(&v6);
        }
        return true;
    }
    // An unbracketed IPv6 text such as "::1:80" gets through this split, but its "::1" then fails
    // to read as IPv4.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || !strict_port(address.substr(colon + 1))) return false;
    const std::string ip(address.substr(0, colon));
    in_addr v4{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) != 1) return false;
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
    return true;
}

std::expected<std::string, os::IoError> read_limited(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(os::IoError::from_system(os::last_system_error()));
    // The buffer has room for one byte over the limit, so an oversized file shows itself without
    // asking for its size: 65536 bytes pass, 65537 are refused.
    std::string text(kManifestReadLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kManifestReadLimit)
        return std::unexpected(os::IoError(os::IoErrorKind::invalid_data, "the native host manifest is too large"));
    return text;
}

// The library's default object type keeps its keys sorted. dump throws on a string that is not
// valid UTF-8, so texts need checking before they get here.
std::string pretty(const nlohmann::json& value) { return value.dump(2); }

}  // namespace

std::string to_string(const ChromeBridgeError& error) {
    // Io alone leaves the switch, since it is the one kind whose sentence is built from `step` as
    // well as `text`.
    switch (error.kind) {
        case Kind::NotLoopback:
            return "the Chrome bridge works only with a daemon on this computer (" + error.text +
                   " is not a loopback address with a port)";
        case Kind::DeviceUnavailable: return "this device cannot set up the Chrome bridge: " + error.text;
        case Kind::NoConfigFolder:
            return "could not find the user config folder the bridge reads its settings from (" + error.text + ")";
        case Kind::ServerUnreachable:
            return "could not reach the Tarvo update server to look up the Chrome bridge (" + error.text + ")";
        case Kind::NotAManifest:
            return "the Tarvo update server answered with something that is not a release manifest (" + error.text +
                   ")";
        case Kind::NoBuild: return "this release has no Chrome bridge for " + error.text;
        case Kind::UntrustedHost: return "the Chrome bridge download is not on the update host";
        case Kind::DownloadFailed: return "downloading the Chrome bridge failed (" + error.text + ")";
        case Kind::TooLarge: return "the Chrome bridge download is larger than the 64 MB limit";
        case Kind::NotSigned: return "the downloaded Chrome bridge is not signed by Tarvo";
        case Kind::Io: break;
    }
    return "could not " + error.step + " (" + error.text + ")";
}

ChromeBridgeError bridge_error_from(const DaemonDownloadError& error) {
    using From = DaemonDownloadError::Kind;
    switch (error.kind) {
        case From::ServerUnreachable: return {Kind::ServerUnreachable, error.text, {}};
        case From::NotAManifest: return {Kind::NotAManifest, error.text, {}};
        case From::UntrustedHost: return {Kind::UntrustedHost, {}, {}};
        case From::NotSigned: return {Kind::NotSigned, {}, {}};
        case From::DownloadFailed:
            // An oversized download arrives as DownloadFailed and is recognised by its text alone,
            // so this must compare with the very wording that download_too_large_error() gives.
            if (error.text == localdaemon::download_too_large_error()) return {Kind::TooLarge, {}, {}};
            return {Kind::DownloadFailed, error.text, {}};
        case From::Write: return {Kind::DownloadFailed, error.text, {}};
        // Kinds with no counterpart here count as a device problem and keep their full wording in
        // the text.
        default: return {Kind::DeviceUnavailable, localdaemon::to_string(error), {}};
    }
}

bool bridge_address_is_local(std::string_view address) {
    bool loopback = false;
    if (parse_socket_address(address, loopback)) return loopback;
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    return address.substr(0, colon) == "localhost" && lenient_port(address.substr(colon + 1));
}

std::expected<fs::path, ChromeBridgeError> bridge_user_config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        // A relative value is an error instead of a reason to fall back to $HOME; an empty one
        // counts as unset.
        if (xdg[0] != '/') return std::unexpected(ChromeBridgeError{Kind::NoConfigFolder, "$XDG_CONFIG_HOME is a relative path", {}});
        return fs::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".config";
    return std::unexpected(ChromeBridgeError{Kind::NoConfigFolder, "neither $XDG_CONFIG_HOME nor $HOME is set", {}});
}

std::string render_native_host_manifest(std::string_view program_path, std::string_view extension_id) {
    // The inner braces around the single origin make a one-element array, because Chrome expects a
    // list there, with each origin ending in a slash.
    nlohmann::json manifest = {
        {"allowed_origins", {"chrome-extension://" + std::string(extension_id) + "/"}},
        {"description", "Tarvo bridge"},
        {"name", kHostName},
        {"path", std::string(program_path)},
        {"type", "stdio"},
    };
    return pretty(manifest);
}

std::expected<void, os::IoError> write_file_replacing(const fs::path& path, std::string_view bytes) {
    // Removing the name first means that a symbolic link at `path` is itself dropped, instead of
    // the open below writing through it to its target.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(os::IoError::from_system(os::last_system_error()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(os::IoError::from_system(os::last_system_error()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, so a full disk may show only now; the state is
    // therefore tested after the close.
    out.close();
    if (!out) return std::unexpected(os::IoError(os::IoErrorKind::other, "could not write " + path.string()));
    return {};
}

std::expected<std::string, ChromeBridgeError> place_bridge_program(const fs::path& install_folder,
                                                                   std::string_view bytes) {
    if (auto made = localdaemon::create_dir_all_checked(install_folder); !made)
        return std::unexpected(io(kPlaceStep, made.error()));
    const fs::path program = install_folder / kBridgeProgram;
    // The scratch file shares the program's folder so that the rename stays on one file system and
    // swaps the program in one step. A bridge that is running keeps its old file.
    const fs::path scratch = install_folder / (std::string(kBridgeProgram) + ".download");
    if (auto written = localdaemon::replace_file_synced(scratch, localdaemon::byte_span(bytes)); !written)
        return std::unexpected(io(kPlaceStep, written.error()));
    // Chrome starts the host program itself, so it must be executable before it takes the name.
    if (::chmod(scratch.c_str(), 0755) != 0 || ::rename(scratch.c_str(), program.c_str()) != 0) {
        // The error is taken before the unlink, which can overwrite errno.
        auto error = os::IoError::from_system(os::last_system_error());
        ::unlink(scratch.c_str());
        return std::unexpected(io(kPlaceStep, error));
    }
    const std::string path = program.string();
    // The path goes into the manifest as JSON text, which cannot hold invalid UTF-8.
    if (!decode_utf8(path)) return std::unexpected(io(kPlaceStep, "the install folder path is not valid UTF-8"));
    return path;
}

std::expected<fs::path, ChromeBridgeError> write_bridge_extension(const fs::path& install_folder,
                                                                  std::span<const ExtensionFile> files) {
    constexpr const char* step = "write the Chrome extension";
    const fs::path folder = install_folder / "extension";
    if (auto made = localdaemon::create_dir_all_checked(folder); !made) return std::unexpected(io(step, made.error()));
    // The first failure stops the loop and leaves the files already written. Files in the folder
    // that are not in the list stay, and no subfolder is made for a name that contains one.
    for (const auto& file : files)
        if (auto written = write_file_replacing(folder / file.name, file.text); !written)
            return std::unexpected(io(step, written.error()));
    return folder;
}

std::expected<void, ChromeBridgeError> register_native_host(const fs::path& manifest_path, const fs::path& config_folder) {
    constexpr const char* step = "register the bridge with Chrome";
    // Reading once, ahead of the loop, means an unreadable manifest leaves both browsers' folders
    // untouched.
    auto manifest = read_limited(manifest_path);
    if (!manifest) return std::unexpected(io(step, manifest.error()));
    // Both browsers are served whether or not they are installed, as missing folders are created.
    for (const char* browser : {"google-chrome", "chromium"}) {
        const fs::path hosts = config_folder / browser / "NativeMessagingHosts";
        if (auto made = localdaemon::create_dir_all_checked(hosts); !made) return std::unexpected(io(step, made.error()));
        if (auto written = write_file_replacing(hosts / (std::string(kHostName) + ".json"), *manifest); !written)
            return std::unexpected(io(step, written.error()));
    }
    return {};
}

std::expected<void, ChromeBridgeError> write_bridge_settings(const fs::path& config_folder,
                                                             std::string_view daemon_address) {
    constexpr const char* step = "write the bridge settings";
    const fs::path folder = config_folder / "tarvo";
    if (auto made = localdaemon::create_dir_all_checked(folder); !made) return std::unexpected(io(step, made.error()));
    // A list holding one pair that starts with a string becomes an object with one member, not an
    // array.
    if (auto written = write_file_replacing(folder / "bridge.json", pretty({{"daemon", std::string(daemon_address)}}));
        !written)
        return std::unexpected(io(step, written.error()));
    return {};
}

std::expected<std::string, std::string> extension_id_from_key(std::string_view base64_der) {
    auto der = decode_base64_text(base64_der);
    if (!der || der->empty()) return std::unexpected(std::string("the extension key is not base64"));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der->data(), der->size(), digest);
    std::string id;
    // Half of the 32-byte digest is used, two letters a byte, high half first: 0x3C gives 3 and
    // 12, so "dm". The id has 32 letters.
    for (int i = 0; i < 16; ++i) {
        id += static_cast<char>('a' + (digest[i] >> 4));
        id += static_cast<char>('a' + (digest[i] & 0x0F));
    }
    return id;
}

// `setup` is taken by value so that its strings live through the waits, but `extension` only
// points at the caller's files and their texts, which must stay alive until the set-up ends.
boost::asio::awaitable<std::expected<BridgeSetupAnswer, ChromeBridgeError>> set_up_chrome_bridge(BridgeSetup setup) {
    auto config = bridge_user_config_folder();
    if (!config) co_return std::unexpected(std::move(config.error()));
    if (!bridge_address_is_local(setup.daemon_address))
        co_return std::unexpected(ChromeBridgeError{Kind::NotLoopback, setup.daemon_address, {}});
    std::error_code ec;
    // The manifest's program path is built from this folder, and Chrome on Linux requires that
    // path to be absolute.
    const fs::path install = fs::absolute(setup.install_folder, ec);
    if (ec) co_return std::unexpected(io("find the bridge install folder", ec.message()));

    auto settings = localdaemon::make_installer_settings_cloned(install, install, setup.source);
    if (!settings) co_return std::unexpected(ChromeBridgeError{Kind::DeviceUnavailable, localdaemon::to_string(settings.error()), {}});
    if (auto keyed = localdaemon::with_signing_key(*settings, setup.source.signing_key_text); !keyed)
        co_return std::unexpected(ChromeBridgeError{Kind::DeviceUnavailable, localdaemon::to_string(keyed.error()), {}});
    // Both settings are fixed before the feed request, because the feed and the download use the
    // same settings object.
    settings->max_download_bytes = kBridgeDownloadLimit;
    settings->allow_plain_http = false;

    auto feed = co_await localdaemon::fetch_release_feed(*settings);
    if (!feed) co_return std::unexpected(bridge_error_from(feed.error()));
    const std::string platform = localdaemon::kDaemonPlatform;
    // This test also guarantees that the `at` below finds its entry and cannot throw.
    if (!feed->bridge || !feed->bridge->platforms.contains(platform))
        co_return std::unexpected(ChromeBridgeError{Kind::NoBuild, platform, {}});
    const Asset asset = feed->bridge->platforms.at(platform);
    // The address comes from the feed's content, so it is checked before any request is made to
    // it.
    if (!localdaemon::asset_url_on_update_host(settings->feed_url, asset.url, true))
        co_return std::unexpected(ChromeBridgeError{Kind::UntrustedHost, {}, {}});
    auto bytes = co_await localdaemon::download_asset(*settings, asset.url, kBridgeDownloadLimit, {});
    if (!bytes) co_return std::unexpected(bridge_error_from(bytes.error()));
    // This must stay ahead of place_bridge_program, which makes the bytes executable without
    // checking them itself.
    if (auto verified = localdaemon::verify_download_signature(*settings, localdaemon::byte_span(*bytes), asset.signature);
        !verified)
        co_return std::unexpected(bridge_error_from(verified.error()));

    // The file steps are not undone when a later one fails. Running the set-up again replaces each
    // file.
    auto program = place_bridge_program(install, *bytes);
    if (!program) co_return std::unexpected(std::move(program.error()));
    auto extension = write_bridge_extension(install, setup.extension);
    if (!extension) co_return std::unexpected(std::move(extension.error()));
    const fs::path manifest = install / (std::string(kHostName) + ".json");
    if (auto written = write_file_replacing(manifest, render_native_host_manifest(*program, setup.extension_id)); !written)
        co_return std::unexpected(io("write the native host manifest", written.error()));
    // The manifest is read back from the install folder, so it has to be written first.
    if (auto registered = register_native_host(manifest, *config); !registered)
        co_return std::unexpected(std::move(registered.error()));
    if (auto written = write_bridge_settings(*config, setup.daemon_address); !written)
        co_return std::unexpected(std::move(written.error()));
    // The lossy decoding changes nothing here: place_bridge_program has already refused an install
    // folder whose path is not valid UTF-8.
    co_return BridgeSetupAnswer{decode_utf8_lossy(extension->string()), setup.extension_id};
}

}  // namespace tarvo::conn::chromebridge
