#pragma once
// Setting up the Chrome bridge on this computer: the bridge program from the release feed,
// verified and placed; the unpacked extension; the native-messaging host manifest and its
// registration with Chrome and Chromium; and the settings file that tells the bridge program
// which daemon to reach. The set-up is awaitable on the shared runtime; its file work blocks.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "localdaemon/install_errors.hpp"
#include "localdaemon/installer_settings.hpp"
#include "os/io_error.hpp"

namespace tarvo::conn::chromebridge {

inline constexpr std::uint64_t kBridgeDownloadLimit = 67'108'864;  // 64 MiB
inline constexpr const char* kHostName = "app.mube.tarvo.bridge";
inline constexpr const char* kBridgeProgram = "tarvo-bridge";

struct ChromeBridgeError {
    enum class Kind {
        NotLoopback,
        DeviceUnavailable,
        NoConfigFolder,
        ServerUnreachable,
        NotAManifest,
        NoBuild,
        UntrustedHost,
        DownloadFailed,
        TooLarge,
        NotSigned,
        Io,
    };
    Kind kind = Kind::Io;
    std::string text;  // the variant's value; for Io the message
    std::string step;  // Io: what could not be done
    bool operator==(const ChromeBridgeError&) const = default;
};

std::string to_string(const ChromeBridgeError& error);

// The errors of the feed and download steps as the bridge's own.
ChromeBridgeError bridge_error_from(const localdaemon::DaemonDownloadError& error);

// An IP address with a port that is loopback (127.x.y.z, ::1, or IPv4-mapped loopback), or
// "localhost" with a port.
bool bridge_address_is_local(std::string_view address);

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; NoConfigFolder otherwise.
std::expected<std::filesystem::path, ChromeBridgeError> bridge_user_config_folder();

// Pretty JSON, keys in alphabetical order, no final line break.
std::string render_native_host_manifest(std::string_view program_path, std::string_view extension_id);

// Removes the file when present (absent is fine), then creates or truncates it with the bytes.
std::expected<void, os::IoError> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Writes the program to a scratch file beside it, makes it executable and renames it over the
// program; the program's path.
std::expected<std::string, ChromeBridgeError> place_bridge_program(const std::filesystem::path& install_folder,
                                                                   std::string_view bytes);

struct ExtensionFile {
    std::string_view name;
    std::string_view text;
};

// The files, in order, into "extension" of the install folder; the folder's path.
std::expected<std::filesystem::path, ChromeBridgeError> write_bridge_extension(
    const std::filesystem::path& install_folder, std::span<const ExtensionFile> files);

// A copy of the manifest in google-chrome and chromium's NativeMessagingHosts.
std::expected<void, ChromeBridgeError> register_native_host(const std::filesystem::path& manifest_path,
                                                            const std::filesystem::path& config_folder);

// "tarvo/bridge.json" in the config folder: {"daemon": address}.
std::expected<void, ChromeBridgeError> write_bridge_settings(const std::filesystem::path& config_folder,
                                                             std::string_view daemon_address);

// The id Chrome gives an extension whose manifest key is this base64 DER public key: the first
// 16 bytes of its SHA-256, each half-byte as a letter from "a" to "p".
std::expected<std::string, std::string> extension_id_from_key(std::string_view base64_der);

struct BridgeSetup {
    std::filesystem::path install_folder;
    std::string daemon_address;
    localdaemon::ReleaseSource source;
    std::span<const ExtensionFile> extension;
    std::string extension_id;
};

struct BridgeSetupAnswer {
    std::string extension_path;
    std::string extension_id;
};

boost::asio::awaitable<std::expected<BridgeSetupAnswer, ChromeBridgeError>> set_up_chrome_bridge(BridgeSetup setup);

}  // namespace tarvo::conn::chromebridge
